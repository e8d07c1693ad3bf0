// StrToNumber against an oracle in 64-bit arithmetic: decimal digits, or
// "0x"/"0X" and hexadecimal digits; the first character that is no digit, or
// the first digit that would take the value past 32 bits, fails the parse
// and leaves the digits before it; a bare prefix fails and stores nothing.
#include "strfunc.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

namespace
{

int digit(unsigned char c, unsigned base)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (base == 16 && c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (base == 16 && c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// The result, and the value stored (kUntouched when none is).
constexpr uint64_t kUntouched = 1ULL << 40;
int oracle(const char *s, uint64_t *value)
{
	unsigned base = 10;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		if (s[2] == '\0') {
			*value = kUntouched;
			return -1;
		}
		base = 16;
		s += 2;
	}
	uint64_t acc = 0;
	for (; *s != '\0'; ++s) {
		const int d = digit(static_cast<unsigned char>(*s), base);
		if (d < 0 || acc * base + static_cast<unsigned>(d) > 0xFFFFFFFFULL) {
			*value = acc;
			return -1;
		}
		acc = acc * base + static_cast<unsigned>(d);
	}
	*value = acc;
	return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	const char *s = text.c_str(); // up to the first NUL, as on a command line
	uint32_t got = 0xA5A5A5A5U;
	const int rc = StrToNumber(s, &got);
	uint64_t want = 0;
	const int want_rc = oracle(s, &want);
	if (rc != want_rc || (want == kUntouched ? got != 0xA5A5A5A5U : got != want))
		abort();
	return 0;
}
