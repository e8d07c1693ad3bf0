/*
 * Sits between the daemon's code and the C library so that tests can count allocations, make
 * chosen calls fail and replace pauses with a log. The setters in namespace seams store their
 * settings in file-level variables, which the interposed functions consult when called. Functions
 * defined under a C library name catch calls from the whole process, while the __wrap_ ones catch
 * only objects linked with --wrap and pass on to __real_. A test calls record_sleeps first, then
 * interrupt_sleeps, and reads sleeps afterwards.
 */
#include "seams.h"

#include "appwarden.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace
{

std::atomic<long> allocations{0};
int malloc_countdown = 0;
bool recording = false;
// Null until the first record_sleeps call creates it; sleeps() dereferences it unchecked.
std::vector<std::string> *sleep_log;

seams::Interruption interruption = seams::Interruption::none;
int pauses_seen = 0;

// Past the nanosleep below, which is the daemon's.
void real_nap(long usec)
{
	// 1500000 becomes 1 s and 500000000 ns.
	struct timespec ts = {usec / 1000000, (usec % 1000000) * 1000};
	clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

std::string pause_entry(long usec)
{
	// 2000000 gives "sleep 2", 1500000 gives "usleep 1500000".
	return usec % 1000000 == 0 ? "sleep " + std::to_string(usec / 1000000) : "usleep " + std::to_string(usec);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc; it reports every allocation through a hook.
void on_malloc(const volatile void *, size_t)
{
	allocations++;
}
void on_free(const volatile void *) {}
struct InstallHooks {
	InstallHooks() { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); }
} install_hooks;
#endif

} // namespace

#if !defined(__SANITIZE_ADDRESS__)
// Interposed over the C library's allocator, so that allocations made inside
// the C library (opendir, fopen) are counted as well.
extern "C" {
// The allocator's own entry points in glibc; calling malloc from the malloc below would recurse.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n)
{
	allocations++;
	return __libc_malloc(n);
}
void *calloc(size_t n, size_t size)
{
	allocations++;
	return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n)
{
	allocations++;
	return __libc_realloc(p, n);
}
void free(void *p)
{
	__libc_free(p);
}
}
#endif

// The daemon's objects are linked with --wrap=malloc,--wrap=calloc: their
// direct allocations come here first.
extern "C" void *__real_malloc(size_t);
extern "C" void *__real_calloc(size_t, size_t);
namespace
{
bool fail_now()
{
	// With a countdown of 3, two calls pass and the third reaches 0 and fails. At 0 the first test
	// stops the decrement, so later calls pass until it is armed again.
	return malloc_countdown > 0 && --malloc_countdown == 0;
}
} // namespace
extern "C" void *__wrap_malloc(size_t n)
{
	return fail_now() ? nullptr : __real_malloc(n);
}
extern "C" void *__wrap_calloc(size_t n, size_t size)
{
	return fail_now() ? nullptr : __real_calloc(n, size);
}

// The daemon's objects are linked with --wrap=openat as well: a process's
// stat file, opened relative to /proc, can be made to vanish, and the stat
// files opened are counted.
extern "C" int __real_openat(int dir, const char *path, int flags, ...);
namespace
{
int vanished_pid = 0;
std::atomic<long> stat_open_count{0};
std::string move_before_path;
std::function<void()> move_before;

bool is_stat_of(const char *path, int *pid)
{
	int n = 0;
	char tail[8] = "";
	// "123/stat" matches with pid 123; "123/status" does not, and "self/stat" has no number to
	// read. %n adds nothing to the result of sscanf, so 2 means pid and tail were both read; n
	// must then be the end of the path.
	return sscanf(path, "%d/%7s%n", pid, tail, &n) == 2 && strcmp(tail, "stat") == 0 && path[n] == '\0';
}
} // namespace
extern "C" int __wrap_openat(int dir, const char *path, int flags, ...)
{
	mode_t mode = 0;
	// The caller passes a mode only along with O_CREAT; reading an argument that was not passed is
	// undefined.
	if ((flags & O_CREAT) != 0) {
		va_list ap;
		va_start(ap, flags);
		mode = static_cast<mode_t>(va_arg(ap, int));
		va_end(ap);
	}
	if (move_before && move_before_path == path) {
		const std::function<void()> move = move_before;
		// Cleared before the call, so an openat made by the move itself does not start it again;
		// the local copy keeps the callable alive meanwhile.
		move_before = nullptr;
		move();
	}
	int pid = 0;
	if (is_stat_of(path, &pid)) {
		// An open that is about to fail as vanished is counted too.
		stat_open_count++;
		if (pid == vanished_pid) {
			errno = ENOENT;
			return -1;
		}
	}
	return __real_openat(dir, path, flags, mode);
}

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem)
{
	if (!recording) {
		// clock_nanosleep returns the error number, whereas callers of nanosleep expect -1 and
		// errno.
		const int error = clock_nanosleep(CLOCK_REALTIME, 0, req, rem);
		errno = error;
		return error == 0 ? 0 : -1;
	}
	const long usec = static_cast<long>(req->tv_sec) * 1000000 + req->tv_nsec / 1000;
	++pauses_seen;
	// stop_in_first cuts pause 1 only; other_in_each cuts pauses 1, 3, 5 and so on.
	const bool cut = (interruption == seams::Interruption::stop_in_first && pauses_seen == 1) ||
	                 (interruption == seams::Interruption::other_in_each && pauses_seen % 2 == 1);
	if (!cut) {
		sleep_log->push_back(pause_entry(usec));
		return 0;
	}
	sleep_log->push_back(pause_entry(usec) + " cut");
	if (interruption == seams::Interruption::stop_in_first)
		daemon_ctx.quit_flag = 1;
	if (rem != nullptr) {
		// Half of a 5 s pause is 2500000 us, left as 2 s and 500000000 ns.
		rem->tv_sec = usec / 2 / 1000000;
		rem->tv_nsec = usec / 2 % 1000000 * 1000;
	}
	errno = EINTR;
	return -1;
}

extern "C" unsigned int sleep(unsigned int seconds)
{
	// Logged without touching pauses_seen, so interruptions apply to nanosleep alone.
	if (recording) {
		sleep_log->push_back("sleep " + std::to_string(seconds));
		return 0;
	}
	real_nap(static_cast<long>(seconds) * 1000000);
	return 0;
}

extern "C" int usleep(useconds_t usec)
{
	if (recording) {
		sleep_log->push_back("usleep " + std::to_string(usec));
		return 0;
	}
	real_nap(static_cast<long>(usec));
	return 0;
}

namespace seams
{

void fail_malloc_at(int n)
{
	malloc_countdown = n;
}

long heap_allocations()
{
	return allocations.load();
}

void record_sleeps(bool on)
{
	if (sleep_log == nullptr)
		sleep_log = new std::vector<std::string>;
	sleep_log->clear();
	recording = on;
	// Any interruption chosen earlier is dropped here, which is why interrupt_sleeps has to come
	// after.
	interruption = Interruption::none;
	pauses_seen = 0;
}

void interrupt_sleeps(Interruption how)
{
	interruption = how;
	pauses_seen = 0;
}

const std::vector<std::string> &sleeps()
{
	return *sleep_log;
}

void vanish_stat_of(int pid)
{
	vanished_pid = pid;
}

long stat_opens()
{
	return stat_open_count.load();
}

void before_openat(const std::string &path, const std::function<void()> &move)
{
	move_before_path = path;
	move_before = move;
}

} // namespace seams
