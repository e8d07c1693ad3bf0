#include "strfunc.h"

#include <ctype.h>

namespace
{

// Anything above this times ten no longer fits in 32 bits.
constexpr uint32_t kDecGuard = 429496728U;
constexpr uint32_t kDecLast = 429496729U;
// Above this a further hex digit would shift bits out of the word.
constexpr uint32_t kHexGuard = 0x0FFFFFFFU;

int atoul(const char *str, uint32_t *pulValue)
{
	uint32_t ulResult = 0;

	for (; *str != '\0'; ++str) {
		const unsigned char c = static_cast<unsigned char>(*str);
		// The class test comes first, so a stray character reports the
		// digits before it rather than an overflow.
		if (isdigit(c) == 0) {
			*pulValue = ulResult;
			return -1;
		}
		if (ulResult > kDecGuard && !(ulResult == kDecLast && c <= '5')) {
			*pulValue = ulResult;
			return -1;
		}
		ulResult = ulResult * 10U + static_cast<uint32_t>(c - '0');
	}
	*pulValue = ulResult;
	return 0;
}

int atoulx(const char *str, uint32_t *pulValue)
{
	uint32_t ulResult = 0;

	for (; *str != '\0'; ++str) {
		const auto ch = static_cast<unsigned char>(toupper(static_cast<unsigned char>(*str)));
		if (isdigit(ch) == 0 && (ch < 'A' || ch > 'F')) {
			*pulValue = ulResult;
			return -1;
		}
		if (ulResult > kHexGuard) {
			*pulValue = ulResult;
			return -1;
		}
		ulResult = ulResult * 16U + static_cast<uint32_t>(ch <= '9' ? ch - '0' : ch - 55);
	}
	*pulValue = ulResult;
	return 0;
}

} // namespace

int StrToNumber(const char *str, uint32_t *pulValue)
{
	if (str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
		// A bare prefix is no number; the caller's value stays as it was.
		if (str[2] == '\0')
			return -1;
		return atoulx(str + 2, pulValue);
	}
	return atoul(str, pulValue);
}
