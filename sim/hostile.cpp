// hostile: what other programs on the camera can do to the daemon's world,
// for the soak on the camera SoC. busybox has no applet for either.
//
//   hostile ipc UID SETS SEGMENTS
//       As user and group UID (root's groups dropped), creates SETS
//       semaphore sets of one semaphore and SEGMENTS shared-memory segments
//       of one byte, private and open to that user only, and leaves them in
//       place: another user's leftovers that a media reset must clear.
//       Prints "sets N segments M in S s"; stops at the first refusal,
//       prints what it made and exits 1.
//   hostile pipe FIFO [BYTES [fill]]
//       Opens FIFO for writing without blocking (a reader must hold it
//       open), resizes the pipe behind it to BYTES, and with "fill" writes
//       console lines into it until the next one would block: a console
//       whose reader has stopped, full of other programs' lines. Prints
//       "size N held M" (bytes the pipe takes and holds).
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

// uClibc-ng's headers may predate them; the numbers are the kernel's.
#ifndef F_SETPIPE_SZ
#define F_SETPIPE_SZ 1031
#endif
#ifndef F_GETPIPE_SZ
#define F_GETPIPE_SZ 1032
#endif

namespace
{

int usage()
{
	fputs("usage: hostile ipc UID SETS SEGMENTS | hostile pipe FIFO [BYTES [fill]]\n", stderr);
	return 2;
}

bool number(const char *text, long *value)
{
	char *end = nullptr;
	errno = 0;
	*value = strtol(text, &end, 10);
	return errno == 0 && end != text && *end == '\0' && *value >= 0;
}

double seconds()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int flood_ipc(long uid, long sets, long segments)
{
	// The groups first: once the user is dropped, nothing more can be.
	const gid_t gid = static_cast<gid_t>(uid);
	if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(uid)) != 0) {
		perror("hostile: dropping to the user");
		return 1;
	}
	// A flood that root made would prove nothing about another user's.
	if (uid != 0 && (setuid(0) == 0 || geteuid() == 0)) {
		fputs("hostile: root could be regained\n", stderr);
		return 1;
	}
	const double began = seconds();
	long made_sets = 0, made_segments = 0;
	while (made_sets < sets && semget(IPC_PRIVATE, 1, IPC_CREAT | 0600) >= 0)
		++made_sets;
	int status = 0;
	if (made_sets < sets) {
		perror("hostile: semget");
		status = 1;
	}
	while (status == 0 && made_segments < segments && shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600) >= 0)
		++made_segments;
	if (status == 0 && made_segments < segments) {
		perror("hostile: shmget");
		status = 1;
	}
	printf("sets %ld segments %ld in %.1f s\n", made_sets, made_segments, seconds() - began);
	return status;
}

int pipe_state(int fd)
{
	int held = 0;
	const int size = fcntl(fd, F_GETPIPE_SZ);
	if (size < 0 || ioctl(fd, FIONREAD, &held) != 0) {
		perror("hostile: the pipe's state");
		return 1;
	}
	printf("size %d held %d\n", size, held);
	return 0;
}

int squeeze_pipe(const char *fifo, const char *bytes, bool fill)
{
	const int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		perror("hostile: open");
		return 1;
	}
	long size = 0;
	if (bytes != nullptr && (!number(bytes, &size) || fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) < 0)) {
		perror("hostile: F_SETPIPE_SZ");
		return 1;
	}
	// Lines of 64 bytes fill a page to the byte. They start with "@@ ", so
	// the host's checks know them for nobody's speech.
	for (int line = 1; fill; ++line) {
		char text[65];
		snprintf(text, sizeof text, "@@ filler %04d: held in the console while its reader is stopped\n",
		         line % 10000);
		const ssize_t n = write(fd, text, 64);
		if (n == 64)
			continue;
		if (n < 0 && errno == EAGAIN)
			break;
		perror("hostile: write");
		return 1;
	}
	return pipe_state(fd);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 5 && strcmp(argv[1], "ipc") == 0) {
		long uid = 0, sets = 0, segments = 0;
		if (!number(argv[2], &uid) || !number(argv[3], &sets) || !number(argv[4], &segments))
			return usage();
		return flood_ipc(uid, sets, segments);
	}
	if (argc >= 3 && argc <= 5 && strcmp(argv[1], "pipe") == 0) {
		if (argc == 5 && strcmp(argv[4], "fill") != 0)
			return usage();
		return squeeze_pipe(argv[2], argc >= 4 ? argv[3] : nullptr, argc == 5);
	}
	return usage();
}
