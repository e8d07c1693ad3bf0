// libwdgsim.so: a simulated /dev/watchdog for a program run with LD_PRELOAD.
//
// umockdev serves ioctls but neither reports a client's close nor can make
// one fail, and both are part of what the daemon's keep-alive must survive;
// so this device is a small preload of our own.
//
// Each operation on the device is a real system call on a stand-in: the node
// /dev/watchdog where the sandbox binds /dev/null there, else /dev/null. So a
// tracer that makes system calls fail (strace --inject -P /dev/watchdog)
// reaches the device's open, keep-alive and close as it would a driver's: the
// stand-in answers the keep-alive request with ENOTTY, which stands for
// success; any other error is the device's refusal.
//
// WDGSIM_MODE  ok (default): every WDIOC_KEEPALIVE succeeds
//              absent: there is no device; open fails with ENOENT
//              reject: WDIOC_KEEPALIVE fails with EIO
//              failclose: keep-alives succeed, close fails with EIO
// WDGSIM_CONTROL  file read at every keep-alive: while it holds "reject",
//              keep-alives fail as in mode reject, whatever the mode; while it
//              holds "fault", the keep-alive makes a real memory fault in the
//              caller (a write to a page that allows no access), which
//              raises SIGSEGV again each time the write is retried
// WDGSIM_LOG   file to which "open", "open-failed", "keepalive", "reject"
//              and "close" are appended, one event a line: "PID MS EVENT",
//              MS being CLOCK_MONOTONIC in milliseconds
// WDGSIM_CLOCK real: MS is the kernel's clock even under libfaketime, whose
//              monotonic clock jumps when its rate changes at run time
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <linux/watchdog.h>

namespace
{

constexpr int kMaxOpen = 8;
int open_fds[kMaxOpen] = {-1, -1, -1, -1, -1, -1, -1, -1};

// The C library's own open and close, past this preload's.
int libc_open(const char *path, int flags, mode_t perm = 0)
{
	using open_fn = int (*)(const char *, int, ...);
	static auto real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open"));
	return real(path, flags, perm);
}

int libc_close(int fd)
{
	using close_fn = int (*)(int);
	static auto real = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
	return real(fd);
}

const char *mode()
{
	const char *m = getenv("WDGSIM_MODE");
	return m != nullptr ? m : "ok";
}

// Opened once, at the first event: a log that took an open per event would
// lose its events to a tracer that makes the program's opens fail, and they
// are how a fault sweep counts the daemon's loops.
int log_fd()
{
	static int fd = -2;
	if (fd == -2) {
		const char *path = getenv("WDGSIM_LOG");
		fd = path != nullptr ? libc_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
	}
	return fd;
}

// Keeps errno: a failed operation logs before it reports the device's error.
void log_event(const char *what)
{
	const int saved = errno;
	const int fd = log_fd();
	if (fd < 0) {
		errno = saved;
		return;
	}
	struct timespec ts;
	// Read through the preloads even for the kernel's clock: libfaketime
	// takes up a new rate from its file only when a clock is read, and the
	// daemon itself only sleeps.
	clock_gettime(CLOCK_MONOTONIC, &ts);
	const char *clock = getenv("WDGSIM_CLOCK");
	if (clock != nullptr && strcmp(clock, "real") == 0)
		syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
	char line[96];
	int n = snprintf(line, sizeof line, "%d %lld %s\n", static_cast<int>(getpid()),
	                 static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, what);
	(void)!write(fd, line, static_cast<size_t>(n));
	errno = saved;
}

bool control_says(const char *word)
{
	const char *path = getenv("WDGSIM_CONTROL");
	if (path == nullptr)
		return false;
	const int fd = libc_open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char text[8] = {};
	(void)!read(fd, text, sizeof text - 1);
	libc_close(fd);
	return strncmp(text, word, strlen(word)) == 0;
}

bool rejecting()
{
	return strcmp(mode(), "reject") == 0 || control_says("reject");
}

void fault()
{
	void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	*static_cast<volatile char *>(page) = 1;
}

bool tracked(int fd)
{
	for (int f : open_fds)
		if (f == fd && fd >= 0)
			return true;
	return false;
}

int sim_open()
{
	if (strcmp(mode(), "absent") == 0) {
		errno = ENOENT;
		return -1;
	}
	int fd = libc_open(access("/dev/watchdog", F_OK) == 0 ? "/dev/watchdog" : "/dev/null", O_RDONLY);
	if (fd < 0) {
		log_event("open-failed");
		return fd;
	}
	for (int &f : open_fds) {
		if (f < 0) {
			f = fd;
			break;
		}
	}
	log_event("open");
	return fd;
}

template <typename Fn> int pass_open(const char *sym, const char *path, int flags, va_list ap)
{
	if (strcmp(path, "/dev/watchdog") == 0)
		return sim_open();
	static auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, sym));
	mode_t m = 0;
	if ((flags & (O_CREAT | O_TMPFILE)) != 0)
		m = static_cast<mode_t>(va_arg(ap, int));
	return real(path, flags, m);
}

} // namespace

extern "C" {

using open_fn = int (*)(const char *, int, ...);

int open(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int r = pass_open<open_fn>("open", path, flags, ap);
	va_end(ap);
	return r;
}

int open64(const char *path, int flags, ...)
{
	va_list ap;
	va_start(ap, flags);
	int r = pass_open<open_fn>("open64", path, flags, ap);
	va_end(ap);
	return r;
}

int ioctl(int fd, unsigned long request, ...)
{
	va_list ap;
	va_start(ap, request);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (!tracked(fd)) {
		using ioctl_fn = int (*)(int, unsigned long, ...);
		static auto real = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
		return real(fd, request, arg);
	}
	if (control_says("fault"))
		fault();
	const long answer = syscall(SYS_ioctl, fd, request, arg);
	if (answer < 0 && errno != ENOTTY) {
		log_event("reject");
		return -1;
	}
	if (request != WDIOC_KEEPALIVE || rejecting()) {
		log_event("reject");
		errno = EIO;
		return -1;
	}
	log_event(arg == nullptr ? "keepalive" : "keepalive nonzero-arg");
	return 0;
}

int close(int fd)
{
	if (!tracked(fd))
		return libc_close(fd);
	for (int &f : open_fds)
		if (f == fd)
			f = -1;
	const int closed = libc_close(fd);
	const int error = errno;
	// Linux releases the descriptor even when close reports an error; a
	// close that a tracer failed was never run, so the device does it, with
	// a call that the tracer does not fail too.
	if (closed < 0 && fcntl(fd, F_GETFD) >= 0)
		syscall(SYS_close_range, fd, fd, 0);
	log_event("close");
	if (strcmp(mode(), "failclose") == 0) {
		errno = EIO;
		return -1;
	}
	errno = error;
	return closed;
}

} // extern "C"
