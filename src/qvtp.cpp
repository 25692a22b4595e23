/*
 * qvtp.cpp - the table of transcode profiles.
 */
#include "qvtp.h"
