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
//   fail      exit at once at every start
//   failonce  exit at once at the next start (the file is removed)
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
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

// The first word of the control file, or "" when there is none.
void read_control(const char *path, char *word, size_t size)
{
	word[0] = '\0';
	const int fd = open(path, O_RDONLY);
	if (fd < 0)
		return;
	const ssize_t n = read(fd, word, size - 1);
	close(fd);
	word[n > 0 ? n : 0] = '\0';
	word[strcspn(word, " \t\r\n")] = '\0';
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

void make_fifo(const char *path)
{
	if (mkfifo(path, 0666) != 0 && errno != EEXIST)
		perror("camsim: mkfifo");
}

} // namespace

int main(int, char **argv)
{
	const char *name = base_name(argv[0]);
	char control[128];
	char word[32];
	snprintf(control, sizeof control, "/tmp/camsim/%s", name);

	read_control(control, word, sizeof word);
	if (strcmp(word, "failonce") == 0)
		unlink(control);
	if (strcmp(word, "fail") == 0 || strcmp(word, "failonce") == 0)
		return 1;

	if (strcmp(name, "corvad") == 0) {
		make_fifo("/tmp/fifo_write");
		make_fifo("/tmp/fifo_read");
		make_ipc(true);
	} else if (strcmp(name, "pelnix") == 0) {
		make_ipc(false);
	}

	const struct timespec tick = {0, 100L * 1000 * 1000};
	for (;;) {
		read_control(control, word, sizeof word);
		if (strcmp(word, "exit") == 0) {
			unlink(control);
			return 0;
		}
		signal(SIGTERM, strcmp(word, "noterm") == 0 ? SIG_IGN : SIG_DFL);
		nanosleep(&tick, nullptr);
	}
}
