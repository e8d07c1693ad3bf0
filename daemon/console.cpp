// The console: the daemon's own lines, which must never hold the loop.
//
// A serial console stopped by XOFF (a ^S typed on it, or noise on a floating
// receive line) and a logger's pipe that stops reading both block a writer
// for as long as they stay stopped, and a daemon blocked in a write feeds no
// watchdog. So every line is written without waiting: one that the console
// does not take at once is dropped and counted, and the next one that gets
// through is preceded by a line that says how many were lost.
//
// The descriptors that the daemon was handed stay as they are: the camera
// programs that it starts inherit them and may rely on blocking writes. For a
// pipe, a FIFO or a terminal the daemon opens the same object again for
// itself, non-blocking; a socket is written with MSG_DONTWAIT; anything else
// (a file, which does not stall) is written only when poll says it can be.
#include "appwarden.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace
{

enum class Way { plain, own, socket };

struct Stream {
	int fd;
	Way way;
	unsigned lost; // lines dropped since the last one written
	bool cut;      // the last write stopped inside a line
};

Stream streams[2] = {{1, Way::plain, 0, false}, {2, Way::plain, 0, false}};

// Dropped by the stop handler, which must not touch the counters above: it
// may have cut into the main flow's update of them.
volatile sig_atomic_t handler_lost;

constexpr size_t kLineMax = 320;
// Written before the next line that gets through, on the same stream.
const char kLostNotice[] = "appwarden: %u console lines lost\n";

Stream &stream_of(int fd)
{
	return streams[fd == 2 ? 1 : 0];
}

// One attempt, never waiting. The count written, or -1.
ssize_t write_now(const Stream &s, const char *text, size_t len)
{
	if (s.way == Way::socket)
		return send(s.fd, text, len, MSG_DONTWAIT | MSG_NOSIGNAL);
	if (s.way == Way::plain) {
		struct pollfd p = {s.fd, POLLOUT, 0};
		// A pipe that poll calls writable has room for a line: no wait.
		if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
			errno = EAGAIN;
			return -1;
		}
	}
	ssize_t n;
	do {
		n = write(s.fd, text, len);
	} while (n < 0 && errno == EINTR);
	return n;
}

void emit(Stream &s, const char *text, size_t len)
{
	char buf[kLineMax + 64];
	size_t head = 0;
	if (&s == &streams[0]) {
		const sig_atomic_t from_handler = handler_lost;
		handler_lost = 0;
		s.lost += static_cast<unsigned>(from_handler);
	}
	if (s.lost > 0 || s.cut) {
		const int n =
		    snprintf(buf, sizeof buf, "%sappwarden: %u console lines lost\n", s.cut ? "\n" : "", s.lost);
		head = n > 0 ? static_cast<size_t>(n) : 0;
	}
	if (len > sizeof buf - head)
		len = sizeof buf - head;
	memcpy(buf + head, text, len);
	const size_t total = head + len;

	const ssize_t n = write_now(s, buf, total);
	if (n == static_cast<ssize_t>(total)) {
		s.lost = 0;
		s.cut = false;
		return;
	}
	if (n > 0) {
		// Cut inside the notice: its count is still owed; past it, only this line.
		s.lost = static_cast<size_t>(n) >= head ? 1U : s.lost + 1U;
		s.cut = true;
		return;
	}
	s.lost++;
}

void vsay(int fd, const char *fmt, va_list ap)
{
	char line[kLineMax];
	const int n = vsnprintf(line, sizeof line, fmt, ap);
	if (n < 0)
		return;
	size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
	// A line cut to the buffer still ends where the format's did.
	if (static_cast<size_t>(n) >= sizeof line && fmt[0] != '\0' && fmt[strlen(fmt) - 1] == '\n')
		line[len - 1] = '\n';
	emit(stream_of(fd), line, len);
}

// The daemon's own description of what descriptor fd leads to.
void own(int fd)
{
	Stream &s = stream_of(fd);
	struct stat st;
	if (fstat(fd, &st) != 0)
		return;
	if (S_ISSOCK(st.st_mode)) {
		s.way = Way::socket;
		return;
	}
	if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
		return;
	char path[32];
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	// O_NOCTTY: a terminal opened without it would become the controlling
	// terminal of the session leader that the init script makes of the
	// daemon, and its hang-up would end the daemon.
	const int mine = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (mine < 0)
		return;
	s.fd = mine;
	s.way = Way::own;
}

} // namespace

void console_init()
{
	own(1);
	own(2);
}

void say(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsay(1, fmt, ap);
	va_end(ap);
}

void say_err(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsay(2, fmt, ap);
	va_end(ap);
}

void say_line(const char *text)
{
	say("%s\n", text);
}

void say_errno(const char *label)
{
	const int err = errno;
	say_err("%s: %s\n", label, strerror(err));
	errno = err;
}

void say_from_handler(const char *line, size_t len)
{
	const Stream &s = streams[0];
	if (write_now(s, line, len) != static_cast<ssize_t>(len))
		handler_lost = handler_lost + 1;
}

int console_fd(int stream)
{
	return stream_of(stream).fd;
}
