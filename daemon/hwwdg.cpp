// Hardware watchdog keep-alive: one pet of /dev/watchdog per loop.
//
// The device is opened and closed for every feed so that no handle is held
// between loops. The daemon never sets the timeout and never writes the magic
// close character: whether the watchdog stays armed after a close is the
// platform's configuration.
#include "appwarden.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

// Wrapped rather than called through a pointer: the C libraries disagree on
// the type of ioctl's request argument.
int keepalive(int fd)
{
	return ioctl(fd, WDIOC_KEEPALIVE, 0);
}

bool feeding_stopped = false;

} // namespace

void stop_feeding()
{
	feeding_stopped = true;
}

int open_watchdog()
{
	return 0;
}

int feed_watchdog()
{
	if (feeding_stopped)
		return -1;
	hw_wdg_fd = open("/dev/watchdog", O_RDONLY | O_NOCTTY | O_CLOEXEC);
	if (hw_wdg_fd < 0)
		return -1;

	if (keepalive(hw_wdg_fd) < 0) {
		say_errno("ioctl");
		say_line("fail to feed zq7702 watchdog!");
		close(hw_wdg_fd);
		hw_wdg_fd = -1;
		return -1;
	}
	if (close(hw_wdg_fd) < 0) {
		say_errno("close");
		say_line("fail to close watchdog fd!");
	}
	hw_wdg_fd = -1;
	return 0;
}
