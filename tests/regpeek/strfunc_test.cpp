#include "strfunc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{

constexpr uint32_t kUntouched = 0xA5A5A5A5U;

struct Case {
	const char *text;
	int result;
	uint32_t stored; // kUntouched: nothing may be stored
};

// Each row: what StrToNumber returns and what it leaves in the caller's word.
const Case kCases[] = {
    {"", 0, 0},
    {"0", 0, 0},
    {"00", 0, 0},
    {"010", 0, 10},                             // no octal form
    {"0000000000004294967295", 0, 4294967295U}, // leading zeros never count
    {"0x", -1, kUntouched},
    {"0X", -1, kUntouched},
    {"0x0", 0, 0},
    {"0x2010", 0, 0x2010},
    {"0X2010", 0, 0x2010},
    {"8208", 0, 8208},
    {"0XaBc", 0, 0xABC},
    {"0xffffffff", 0, 0xFFFFFFFFU},
    {"0xFFFFFFFF", 0, 0xFFFFFFFFU},
    {"0x000000001", 0, 1},
    {"0x0000000000ffffffff", 0, 0xFFFFFFFFU},
    {"0x100000000", -1, 0x10000000},
    {"0x1ffffffff", -1, 0x1FFFFFFF},
    {"4294967295", 0, 4294967295U},
    {"4294967296", -1, 429496729},
    {"4294967299", -1, 429496729},
    {"4294967290", 0, 4294967290U},
    {"42949672950", -1, 4294967295U},
    {"4294967300", -1, 429496730},
    {"9999999999", -1, 999999999},
    {"12abc", -1, 12},
    {"-1", -1, 0},
    {"+1", -1, 0},
    {" 1", -1, 0},
    {"1 ", -1, 1},
    {"0x 1", -1, 0},
    {"0x1g", -1, 1},
    {"1e3", -1, 1},
    {"0b101", -1, 0},
    {"12u", -1, 12},
    {"0x12L", -1, 0x12},
    {"1\xb2", -1, 1},   // a superscript digit in Latin-1 is no digit
    {"0x1\xc1", -1, 1}, // nor is a byte whose upper case would be 'A'+128
    {"0x\xe1", -1, 0},
    // The class test comes before the overflow guard: a stray character after
    // too many digits reports the digits, not an overflow.
    {"0x1234567890", -1, 0x12345678},
    {"0x12345678z", -1, 0x12345678},
};

TEST(StrToNumber, Table)
{
	for (const Case &c : kCases) {
		uint32_t value = kUntouched;
		EXPECT_EQ(StrToNumber(c.text, &value), c.result) << "text: \"" << c.text << '"';
		EXPECT_EQ(value, c.stored) << "text: \"" << c.text << '"';
	}
}

// An independent reading of the rules, in 64-bit arithmetic, character by
// character.
int oracle(const std::string &s, uint32_t *out)
{
	bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
	if (hex && s.size() == 2)
		return -1;
	const std::string digits = hex ? s.substr(2) : s;
	const uint64_t base = hex ? 16 : 10;
	uint64_t v = 0;
	for (char ch : digits) {
		int d = -1;
		if (ch >= '0' && ch <= '9')
			d = ch - '0';
		else if (hex && ch >= 'a' && ch <= 'f')
			d = ch - 'a' + 10;
		else if (hex && ch >= 'A' && ch <= 'F')
			d = ch - 'A' + 10;
		if (d < 0 || v * base + static_cast<uint64_t>(d) > 0xFFFFFFFFULL) {
			*out = static_cast<uint32_t>(v);
			return -1;
		}
		v = v * base + static_cast<uint64_t>(d);
	}
	*out = static_cast<uint32_t>(v);
	return 0;
}

TEST(StrToNumber, AgreesWithOracle)
{
	std::mt19937 rng(20261216);
	const std::string alphabet = "0123456789abcdefABCDEFxXgG +-\x80\xff";
	std::vector<std::string> inputs;
	for (uint64_t edge : {0ULL, 1ULL, 9ULL, 10ULL, 0xFFFFFFFULL, 0x10000000ULL, 429496729ULL, 4294967294ULL,
	                      4294967295ULL, 4294967296ULL, 42949672950ULL, 0xFFFFFFFFFULL}) {
		for (int d = -2; d <= 2; ++d) {
			const uint64_t v = edge + static_cast<uint64_t>(d);
			char buf[32];
			snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
			inputs.push_back(buf);
			snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
			inputs.push_back(buf);
			snprintf(buf, sizeof buf, "0X000%llX", static_cast<unsigned long long>(v));
			inputs.push_back(buf);
		}
	}
	for (int i = 0; i < 20000; ++i) {
		std::string s = (i % 2 == 0) ? "0x" : "";
		const int len = static_cast<int>(rng() % 12);
		for (int k = 0; k < len; ++k)
			s += alphabet[rng() % (i % 3 == 0 ? alphabet.size() : 16)];
		inputs.push_back(s);
	}
	for (const std::string &s : inputs) {
		uint32_t got = kUntouched;
		uint32_t want = kUntouched;
		const int want_rc = oracle(s, &want);
		ASSERT_EQ(StrToNumber(s.c_str(), &got), want_rc) << '"' << s << '"';
		ASSERT_EQ(got, want) << '"' << s << '"';
	}
}

} // namespace
