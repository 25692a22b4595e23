/*
 * Exits 0 when the linked library names preset 12 "PS_rock", otherwise 1.
 */
#include <string.h>

#include "qveq.h"

int main(void) { return strcmp(qveq_preset_name(12), "PS_rock") == 0 ? 0 : 1; }
