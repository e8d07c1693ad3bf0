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

} // namespace

int open_watchdog()
{
	return 0;
}

int feed_watchdog()
{
	hw_wdg_fd = open("/dev/watchdog", O_RDONLY);
	if (hw_wdg_fd < 0)
		return -1;

	if (keepalive(hw_wdg_fd) < 0) {
		perror("ioctl");
		puts("fail to feed zq7702 watchdog!");
		close(hw_wdg_fd);
		hw_wdg_fd = -1;
		return -1;
	}
	if (close(hw_wdg_fd) < 0) {
		perror("close");
		puts("fail to close watchdog fd!");
	}
	hw_wdg_fd = -1;
	return 0;
}
