// regpeek end to end: the real binary against the simulated SSP device.
#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The pairs cover address 0, a register holding 0 and the highest 32-bit address.
const std::string kMap = "0x2010=0xdeadbeef,0=0x1234,0x30=0,0xffffffff=7";

// Builds the command as SIMDEV, option, map, "--", REGPEEK, args; the map follows only a plain
// "--ssp".
RunResult peek(const std::vector<std::string> &args, const char *ssp_option = "--ssp")
{
	std::vector<std::string> argv = {SIMDEV, ssp_option};
	if (std::string(ssp_option) == "--ssp")
		argv.push_back(kMap);
	argv.emplace_back("--");
	argv.emplace_back(REGPEEK);
	argv.insert(argv.end(), args.begin(), args.end());
	return run_program(argv);
}

TEST(Regpeek, ReadsRegisterWhateverTheBase)
{
	for (const char *addr : {"0x2010", "0X2010", "8208", "0x00002010"}) {
		RunResult r = peek({addr});
		EXPECT_EQ(r.out, "regpeek 0x2010 = 0xdeadbeef\n") << addr;
		EXPECT_EQ(r.status, 0) << addr;
	}
}

// The # flag of printf adds 0x only to nonzero values, hence "0" and not "0x0". An empty argument
// parses as 0 because the digit loop never runs.
TEST(Regpeek, ZeroIsPrintedBare)
{
	struct {
		const char *arg;
		const char *line;
	} cases[] = {
	    {"0", "regpeek 0 = 0x1234\n"},
	    {"0x0", "regpeek 0 = 0x1234\n"},
	    {"", "regpeek 0 = 0x1234\n"},
	    {"0x30", "regpeek 0x30 = 0\n"},
	    {"4294967295", "regpeek 0xffffffff = 0x7\n"},
	};
	for (const auto &c : cases) {
		RunResult r = peek({c.arg});
		EXPECT_EQ(r.out, c.line) << '"' << c.arg << '"';
		EXPECT_EQ(r.status, 0);
	}
}

TEST(Regpeek, BadAddressIsAnError)
{
	// These are a bare prefix, one more than 32 bits hold, a stray letter after digits, and a
	// sign, which the parser does not take. The -1 returned by main reaches the parent as 255.
	for (const char *arg : {"0x", "4294967296", "12abc", "-1"}) {
		RunResult r = peek({arg});
		EXPECT_EQ(r.out, "") << arg;
		EXPECT_EQ(r.err, std::string("regpeek: invalid register address '") + arg + "'\n");
		EXPECT_EQ(r.status, 255) << arg;
	}
}

TEST(Regpeek, RejectedReadPrintsNoValue)
{
	RunResult r = peek({"0x2010"}, "--ssp-reject");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "ioctl: Input/output error\n");
	EXPECT_EQ(r.status, 255);
}

// regpeek opens the device before it parses the address, so even "12abc" gets the open error,
// which puts sends to stdout. It runs here without SIMDEV.
TEST(Regpeek, MissingDeviceWinsOverBadArgument)
{
	for (const char *arg : {"0x2010", "12abc"}) {
		RunResult r = run_program({REGPEEK, arg});
		EXPECT_EQ(r.out, "Open /dev/ssp error!\n");
		EXPECT_EQ(r.status, 255);
	}
}

TEST(Regpeek, WrongArgumentCountPrintsUsage)
{
	const std::string usage = std::string("usage: ") + REGPEEK + " <addr>. sample: " + REGPEEK + " 0x2010\n";
	// No argument and two arguments give argc 1 and 3; both are turned away before the device is
	// opened.
	for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"1", "2"}}) {
		std::vector<std::string> argv = {REGPEEK};
		argv.insert(argv.end(), args.begin(), args.end());
		RunResult r = run_program(argv);
		EXPECT_EQ(r.out, usage);
		EXPECT_EQ(r.status, 255);
	}
}

} // namespace
