// Hardware watchdog keep-alive against the simulated device.
#include "appwarden.h"
#include "run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{

// The simulated device's events, without the pid and time columns.
std::string events(const std::string &log)
{
	// A log that does not exist yields no lines, so the result is then an empty string.
	std::ifstream in(log);
	std::string line, out;
	// Keeps what follows the second space: "12 3.4 open" becomes "open". With fewer than two
	// spaces the line stays whole, as npos + 1 wraps to 0.
	while (std::getline(in, line))
		out += line.substr(line.find(' ', line.find(' ') + 1) + 1) + "\n";
	return out;
}

TEST(FeedWatchdog, EveryDeviceState)
{
	struct Case {
		const char *mode;
		// Expected from feed_watchdog(): a rejected keep-alive gives -1, while a failed close
		// after a good one still gives 0.
		int result;
		const char *out;
		const char *err;
		const char *events;
	} cases[] = {
	    {"absent", -1, "", "", ""},
	    {"ok", 0, "", "", "open\nkeepalive\nclose\n"},
	    {"reject", -1, "fail to feed zq7702 watchdog!\n", "ioctl: Input/output error\n", "open\nreject\nclose\n"},
	    {"failclose", 0, "fail to close watchdog fd!\n", "close: Input/output error\n", "open\nkeepalive\nclose\n"},
	};
	for (const Case &c : cases) {
		const std::string log = std::string("/tmp/wdg-") + c.mode + ".log";
		RunResult r = run_in_child([&] {
			setenv("WDGSIM_MODE", c.mode, 1);
			setenv("WDGSIM_LOG", log.c_str(), 1);
			const int open_rc = open_watchdog();
			const int fd_after_open = hw_wdg_fd;
			const int rc = feed_watchdog();
			fflush(stdout);
			// In every mode, even "absent", open_watchdog() must return 0 and leave hw_wdg_fd at
			// -1, and feeding must leave it at -1 too.
			return (rc == c.result && hw_wdg_fd == -1 && open_rc == 0 && fd_after_open == -1) ? 0 : 1;
		});
		EXPECT_EQ(r.status, 0) << c.mode;
		EXPECT_EQ(r.out, c.out) << c.mode;
		EXPECT_EQ(r.err, c.err) << c.mode;
		EXPECT_EQ(events(log), c.events) << c.mode;
	}
}

} // namespace
