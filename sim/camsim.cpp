// camsim: a stand-in for the camera programs syslogd, corvad, webs and pelnix.
//
// Installed under each program's name, it runs until killed, so the daemon
// finds it in /proc by that name, and it creates what the real program leaves
// for a media reset to clean up:
//   corvad  FIFOs /tmp/fifo_write and /tmp/fifo_read, a shared-memory segment
//           with key 0x02015406, one more segment and a semaphore set
//   pelnix  a shared-memory segment and a semaphore set
//
// Faults are injected through a control file /tmp/camsim/<name> holding one
// word, read at start and then every 100 ms:
//   exit      exit now (the file is removed)
//   noterm    ignore SIGTERM, so only SIGKILL ends it
//   reopen [MS]  on SIGTERM, wind down for MS milliseconds of real time
//             (0 unless given), then open /tmp/fifo_write and
//             /tmp/fifo_read for writing with O_CREAT and exit, as a writer
//             winding down might: where a path is already gone, a regular
//             file takes its place
//   fail      exit at once at every start
//   fail N    exit at once at the next N starts (the file counts them down)
//   failonce  exit at once at the next start (the file is removed)
//
// The poll runs in real time even when the program inherits libfaketime from
// the daemon (a soak speeds the daemon's clock up a hundred thousand times): a
// faked 100 ms would be a busy loop. CAMSIM_POLL=start (in the environment the
// daemon passes on) reads the file at start only and then waits for a signal:
// on the emulated SoC, whose clock is its instruction count, four programs
// polling ten times a second would cost a month-long soak more than the
// daemon it watches. "exit", "noterm" and "reopen" then apply only as they
// stand at the start.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{

constexpr key_t kKeptShmKey = 0x02015406;

const char *base_name(const char *path)
{
	const char *slash = strrchr(path, '/');
	return slash != nullptr ? slash + 1 : path;
}

// The first word of the control file, or "" when there is none; *count is
// the number after it, or 0.
void read_control(const char *path, char *word, size_t size, long *count = nullptr)
{
	word[0] = '\0';
	const int fd = open(path, O_RDONLY);
	if (fd < 0)
		return;
	const ssize_t n = read(fd, word, size - 1);
	close(fd);
	word[n > 0 ? n : 0] = '\0';
	const size_t end = strcspn(word, " \t\r\n");
	if (count != nullptr)
		*count = word[end] != '\0' ? strtol(word + end + 1, nullptr, 10) : 0;
	word[end] = '\0';
}

// One failed start of "fail N": the file keeps the starts still to fail.
void count_down(const char *path, long left)
{
	if (left <= 0) {
		unlink(path);
		return;
	}
	char text[32];
	const int len = snprintf(text, sizeof text, "fail %ld\n", left);
	const int fd = open(path, O_WRONLY | O_TRUNC);
	if (fd >= 0) {
		(void)!write(fd, text, static_cast<size_t>(len));
		close(fd);
	}
}

// sigtimedwait on a signal nobody sends: a real-time pause that no time
// preload intercepts.
void pause_real(long ns)
{
	sigset_t none;
	sigemptyset(&none);
	sigaddset(&none, SIGURG);
	sigprocmask(SIG_BLOCK, &none, nullptr);
	const struct timespec ts = {0, ns};
	(void)sigtimedwait(&none, nullptr, &ts);
}

void make_ipc(bool kept_segment)
{
	if (kept_segment && shmget(kKeptShmKey, 4096, IPC_CREAT | 0666) < 0)
		perror("camsim: shmget kept");
	if (shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0666) < 0)
		perror("camsim: shmget");
	if (semget(IPC_PRIVATE, 1, IPC_CREAT | 0666) < 0)
		perror("camsim: semget");
}

const char *const kFifos[] = {"/tmp/fifo_write", "/tmp/fifo_read"};

void make_fifo(const char *path)
{
	if (mkfifo(path, 0666) != 0 && errno != EEXIST)
		perror("camsim: mkfifo");
}

long reopen_after_ms; // "reopen MS"

// Non-blocking, so that a FIFO still in place without a reader refuses the
// open at once instead of holding the program past its grace period.
void reopen_fifos_and_exit(int)
{
	for (long ms = reopen_after_ms; ms > 0; ms -= 100)
		pause_real((ms < 100 ? ms : 100) * 1000 * 1000);
	for (const char *path : kFifos) {
		const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
		if (fd >= 0)
			close(fd);
	}
	_exit(0);
}

using SignalAction = void (*)(int);

SignalAction term_action(const char *word)
{
	if (strcmp(word, "noterm") == 0)
		return SIG_IGN;
	if (strcmp(word, "reopen") == 0)
		return reopen_fifos_and_exit;
	return SIG_DFL;
}

} // namespace

int main(int, char **argv)
{
	const char *name = base_name(argv[0]);
	char control[128];
	char word[32];
	snprintf(control, sizeof control, "/tmp/camsim/%s", name);

	long fail_count = 0;
	read_control(control, word, sizeof word, &fail_count);
	if (strcmp(word, "failonce") == 0)
		unlink(control);
	else if (strcmp(word, "fail") == 0 && fail_count > 0)
		count_down(control, fail_count - 1);
	if (strcmp(word, "fail") == 0 || strcmp(word, "failonce") == 0)
		return 1;
	reopen_after_ms = fail_count;

	if (strcmp(name, "corvad") == 0) {
		for (const char *path : kFifos)
			make_fifo(path);
		make_ipc(true);
	} else if (strcmp(name, "pelnix") == 0) {
		make_ipc(false);
	}

	const char *poll = getenv("CAMSIM_POLL");
	if (poll != nullptr && strcmp(poll, "start") == 0) {
		if (strcmp(word, "exit") == 0) {
			unlink(control);
			return 0;
		}
		signal(SIGTERM, term_action(word));
		for (;;)
			pause();
	}
	for (;;) {
		read_control(control, word, sizeof word, &reopen_after_ms);
		if (strcmp(word, "exit") == 0) {
			unlink(control);
			return 0;
		}
		signal(SIGTERM, term_action(word));
		pause_real(100L * 1000 * 1000);
	}
}
