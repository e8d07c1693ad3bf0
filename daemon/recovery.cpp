// Recovery actions: restart one program, reset the media group, reboot.
//
// Every action blocks the loop for its whole length, and the hardware
// watchdog is not fed meanwhile; the pauses below are what the integrator's
// watchdog timeout has to cover.
#include "appwarden.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

namespace
{

constexpr int kKillAttempts = 3;
constexpr unsigned kKillGraceS = 2;   // between the polite and the forced kill
constexpr unsigned kResetStartS = 5;  // after resetapp has started a program
constexpr unsigned kRunappStartS = 1; // after runapp has started a program
constexpr unsigned kIpcPauseUs = 500000;
constexpr unsigned kPelnixLeadS = 2; // pelnix must be up before corvad starts

const char kLinuxDir[] = "/mnt/flash/Server/LINUX";
const char kMediaDir[] = "/mnt/flash/Server/mediaserver";

// The segment with this key outlives a media reset; everything else in
// System V IPC is the media programs' and is rebuilt when they start.
constexpr int kKeptShmKey = 0x02015406;

const char *const kFifos[] = {"/tmp/fifo_write", "/tmp/fifo_read"};

// Polite kill, grace period, forced kill; up to three rounds. True when the
// program is gone afterwards.
bool kill_program(const char *name)
{
	char cmd[64];

	for (int attempt = 0; attempt < kKillAttempts; ++attempt) {
		shell_run(cmd, sizeof cmd, "killall %s", name);
		pause_s(kKillGraceS);
		shell_run(cmd, sizeof cmd, "killall -9 %s", name);
		if (find_pid_by_name(name) <= 0)
			return true;
	}
	return false;
}

// The kernel's own list of System V objects, read in-process: one system
// call an object, however many there are and whoever made them, where a
// shell pipeline ran one ipcrm process an object. Each line of the list
// begins with the key and the id, in decimal; the heading begins otherwise.
// An object gone since the listing is refused by the kernel, harmlessly.
template <typename Remove> void clear_ipc(const char *list, Remove remove)
{
	const int fd = open(list, O_RDONLY | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return;
	char buf[1024];
	size_t have = 0;
	bool skipping = false; // inside a line too long for the buffer
	for (;;) {
		const ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
		if (n <= 0)
			break;
		have += static_cast<size_t>(n);
		buf[have] = '\0';
		char *line = buf;
		for (char *nl; (nl = strchr(line, '\n')) != nullptr; line = nl + 1) {
			*nl = '\0';
			if (!skipping) {
				char *end = nullptr;
				const long key = strtol(line, &end, 10);
				char *id_end = nullptr;
				const long id = end != line ? strtol(end, &id_end, 10) : 0;
				if (end != line && id_end != end)
					remove(static_cast<int>(key), static_cast<int>(id));
			}
			skipping = false;
		}
		have = static_cast<size_t>(buf + have - line);
		memmove(buf, line, have);
		if (have == sizeof buf - 1) {
			have = 0;
			skipping = true;
		}
	}
	close(fd);
}

} // namespace

// The stop handler has set quit_flag by the time nanosleep returns. The rest
// is slept so that a program given 5 s to start or 2 s to end gets them;
// nanosleep because it gives back the time left to the nanosecond on every C
// library, where sleep gives whole seconds and usleep nothing.
void pause_us(long us)
{
	struct timespec left;
	left.tv_sec = static_cast<time_t>(us / 1000000);
	left.tv_nsec = (us % 1000000) * 1000L;
	while (nanosleep(&left, &left) != 0 && errno == EINTR && daemon_ctx.quit_flag == 0) {
		// The rest, from where the signal cut in.
	}
}

int call_prepare_resetapp(ResetObject *obj)
{
	if (obj == nullptr || obj->busy != 0)
		return -1;
	if (obj->prepare_resetapp == nullptr) {
		say("prepare_resetapp func undefined in watch objs");
		return -1;
	}
	obj->prepare_resetapp();
	return 0;
}

int resetapp(const char *dir, const char *name, int skip_kill)
{
	if (skip_kill == 0) {
		int pid = 0;
		// get_pid in mode 0 takes a writable name; it only reads it.
		if (get_pid(0, &pid, const_cast<char *>(name)) == 0 && !kill_program(name)) {
			say("kill %s/%s failed\n", dir != nullptr ? dir : "", name);
			return -1;
		}
	}

	char cmd[64];
	if (format_start_cmd(cmd, sizeof cmd, dir, name) != 0)
		return -1;
	run_start_cmd(cmd);
	pause_s(kResetStartS);
	return 0;
}

// A reboot that could not run (no shell, no reboot on the PATH) must not
// leave the camera up with its media dead and the watchdog fed: the feeding
// stops, and the hardware watchdog resets the camera one timeout later. A
// reboot that ran goes on being fed while init takes the system down.
int reboot_system()
{
	if (cmd_did_not_run(run_cmd("reboot"))) {
		say_line("reboot could not run: the watchdog is no longer fed and resets the camera");
		stop_feeding();
		return -1;
	}
	say_line("system reboot by watchdog");
	return 0;
}

void runapp(const char *name, const char *dir)
{
	if (find_pid_by_name_quiet(name) != 0)
		return;

	char cmd[64];
	if (format_start_cmd(cmd, sizeof cmd, dir, name) != 0)
		return;
	say("in %s, cmd = %s \n", "runapp", cmd);
	run_start_cmd(cmd);
	pause_s(kRunappStartS);
}

void reset_media_apps()
{
	char cmd[128];

	shell_run(cmd, sizeof cmd, "killall %s %s %s", "webs", "corvad", "pelnix");
	pause_s(kKillGraceS);
	shell_run(cmd, sizeof cmd, "killall -9 %s %s %s", "webs", "corvad", "pelnix");
	// Whatever stands at a FIFO's path goes, a dangling link included (a
	// check with access() would follow it and find nothing); a directory
	// planted there goes only when empty, which costs one call.
	for (const char *fifo : kFifos) {
		if (unlink(fifo) != 0 && (errno == EISDIR || errno == EPERM))
			rmdir(fifo);
	}
	clear_ipc("/proc/sysvipc/shm", [](int key, int id) {
		if (key != kKeptShmKey)
			shmctl(id, IPC_RMID, nullptr);
	});
	pause_us(kIpcPauseUs);
	clear_ipc("/proc/sysvipc/sem", [](int, int id) { semctl(id, 0, IPC_RMID); });
	pause_us(kIpcPauseUs);
	runapp("pelnix", kMediaDir);
	pause_s(kPelnixLeadS);
	runapp("corvad", kLinuxDir);
	runapp("webs", kLinuxDir);
}
