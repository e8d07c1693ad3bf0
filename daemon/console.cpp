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
//
// A pipe or a socket is not written by the daemon itself, though. Every
// write into a pipe takes the pipe's lock first, whatever O_NONBLOCK says
// (pipe_write() in the kernel's fs/pipe.c), and whoever else holds the pipe
// can keep that lock: a logger whose splice() out of it waits for a stalled
// network peer, or a program that splices into it from an idle socket. So a
// relay, a child of the daemon's forked at its start, writes to such a
// console, dropping and counting lines as above, and the daemon writes into
// a pipe of its own that nobody else holds; should the relay itself be held,
// that pipe fills, and the daemon drops and counts there.
#include "appwarden.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

namespace
{

enum class Way { plain, own, socket };

struct Stream {
	int fd;
	Way way;
	unsigned lost; // lines dropped since the last one written
	bool cut;      // the last write stopped inside a line
};

constexpr int kStreams = 2; // standard output, standard error
Stream streams[kStreams] = {{1, Way::plain, 0, false}, {2, Way::plain, 0, false}};
pid_t relay = -1;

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
	if (s.cut)
		buf[head++] = '\n';
	if (s.lost > 0 || s.cut) {
		const int n = snprintf(buf + head, sizeof buf - head, kLostNotice, s.lost);
		head += n > 0 ? static_cast<size_t>(n) : 0;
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

// Another party can hold what descriptor fd leads to while the daemon writes.
bool needs_relay(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The relay's whole life: what the daemon writes into its pipes goes to the
// console a line at a time, as emit writes a line. It ends when the daemon
// has closed them (or has ended), once it has written what it holds; no
// signal ends it before, so that a Ctrl-C on the console does not take the
// daemon's last lines with it.
void run_relay(const int (&from)[kStreams])
{
	// Its own name, by which the init script and appwarden-check tell a
	// relay that outlives the daemon (held in its console) from a daemon.
	prctl(PR_SET_NAME, "appwarden-relay", 0, 0, 0);
	set_every_signal(SIG_IGN, 0, SIG_IGN);

	char pending[kStreams][kLineMax];
	size_t have[kStreams] = {0, 0};
	struct pollfd p[kStreams];
	int open_pipes = 0;
	for (int i = 0; i < kStreams; ++i) {
		p[i].fd = from[i]; // poll passes over a negative one
		p[i].events = POLLIN;
		open_pipes += from[i] >= 0 ? 1 : 0;
	}
	while (open_pipes > 0) {
		if (poll(p, kStreams, -1) < 0)
			continue;
		for (int i = 0; i < kStreams; ++i) {
			if (p[i].fd < 0 || p[i].revents == 0)
				continue;
			const ssize_t n = read(p[i].fd, pending[i] + have[i], sizeof pending[i] - have[i]);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				if (have[i] > 0)
					emit(streams[i], pending[i], have[i]);
				have[i] = 0;
				close(p[i].fd);
				p[i].fd = -1;
				--open_pipes;
				continue;
			}
			have[i] += static_cast<size_t>(n);
			size_t start = 0;
			for (size_t k = 0; k < have[i]; ++k) {
				if (pending[i][k] == '\n') {
					emit(streams[i], pending[i] + start, k + 1 - start);
					start = k + 1;
				}
			}
			// A line longer than the buffer goes as it is.
			if (start == 0 && have[i] == sizeof pending[i]) {
				emit(streams[i], pending[i], have[i]);
				start = have[i];
			}
			memmove(pending[i], pending[i] + start, have[i] - start);
			have[i] -= start;
		}
	}
	_exit(0);
}

// Descriptors 1 and 2 lead to the same pipe or socket (2>&1): one relay pipe
// carries both, so that their lines keep the order in which they were written.
bool same_console()
{
	struct stat out;
	struct stat err;
	return fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

} // namespace

void console_init()
{
	int from[kStreams] = {-1, -1};
	int to[kStreams] = {-1, -1};
	bool relayed = false;
	const bool shared = needs_relay(1) && same_console();
	for (int i = 0; i < kStreams; ++i) {
		int ends[2];
		if (i == 1 && shared && to[0] >= 0)
			continue;
		if (!needs_relay(i + 1) || pipe(ends) != 0) {
			own(i + 1);
			continue;
		}
		fcntl(ends[0], F_SETFD, FD_CLOEXEC);
		fcntl(ends[1], F_SETFD, FD_CLOEXEC);
		from[i] = ends[0];
		to[i] = ends[1];
		relayed = true;
	}
	if (!relayed)
		return;
	// Blocked across the fork: the relay sets its own dispositions first.
	sigset_t all;
	sigset_t saved;
	sigfillset(&all);
	sigprocmask(SIG_SETMASK, &all, &saved);
	const pid_t pid = fork();
	if (pid == 0) {
		// Opening a pipe again takes its lock too (fifo_open()): the relay
		// does it, never the daemon.
		for (int i = 0; i < kStreams; ++i) {
			if (to[i] >= 0) {
				close(to[i]);
				own(i + 1);
			}
		}
		run_relay(from);
	}
	sigprocmask(SIG_SETMASK, &saved, nullptr);
	for (int i = 0; i < kStreams; ++i) {
		if (from[i] >= 0)
			close(from[i]);
		if (to[i] < 0)
			continue;
		// Without a relay the console is written directly, as for a terminal.
		if (pid < 0) {
			close(to[i]);
			own(i + 1);
			continue;
		}
		fcntl(to[i], F_SETFL, fcntl(to[i], F_GETFL) | O_NONBLOCK);
		streams[i].fd = to[i];
		streams[i].way = Way::own;
	}
	if (pid > 0 && shared && to[0] >= 0 && to[1] < 0) {
		streams[1].fd = to[0];
		streams[1].way = Way::own;
	}
	if (pid > 0)
		relay = pid;
}

void console_close()
{
	if (relay < 0)
		return;
	for (int i = 0; i < kStreams; ++i) {
		if (streams[i].fd != i + 1 && (i == 0 || streams[i].fd != streams[0].fd))
			close(streams[i].fd);
	}
	for (int i = 0; i < kStreams; ++i) {
		streams[i].fd = i + 1;
		streams[i].way = Way::plain;
	}
	// The relay ends as soon as it has written what it holds; one held by
	// its console is not waited for longer than a second.
	for (int tries = 0; tries < 100 && waitpid(relay, nullptr, WNOHANG) == 0; ++tries) {
		const struct timespec tick = {0, 10000000L};
		nanosleep(&tick, nullptr);
	}
	relay = -1;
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
