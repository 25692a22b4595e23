// The same host as header_names_test.c, compiled as C++.
#include "header_names_test.c"
