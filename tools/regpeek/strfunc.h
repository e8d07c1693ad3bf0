// Unsigned 32-bit number parsing for the register tools.
#pragma once

#include <stdint.h>

// Parses decimal text, or hexadecimal text after a "0x"/"0X" prefix, into
// *pulValue. Returns 0 on success and -1 on failure; on a failure inside the
// digits the value parsed so far is still stored, and a bare prefix stores
// nothing at all.
int StrToNumber(const char *str, uint32_t *pulValue);
