// Recovery actions: restart one program, reset the media group, reboot.
//
// Every action blocks the loop for its whole length, and the hardware
// watchdog is not fed meanwhile; the pauses below are what the integrator's
// watchdog timeout has to cover.
#include "appwarden.h"

#include <errno.h>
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
const char kShmCleanup[] =
    "ipcs -m | grep -v 0x02015406 | awk '$s ~/[0-9]+/{print $2}' | while read s; do ipcrm -m $s; done";
const char kSemCleanup[] = "ipcs -s | awk '$s ~/[0-9]+/{print $2}' | while read s;do ipcrm -s $s; done";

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
		printf("prepare_resetapp func undefined in watch objs");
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
			printf("kill %s/%s failed\n", dir != nullptr ? dir : "", name);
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

int reboot_system()
{
	run_cmd("reboot");
	puts("system reboot by watchdog");
	return 0;
}

void runapp(const char *name, const char *dir)
{
	if (find_pid_by_name_quiet(name) != 0)
		return;

	char cmd[64];
	if (format_start_cmd(cmd, sizeof cmd, dir, name) != 0)
		return;
	printf("in %s, cmd = %s \n", "runapp", cmd);
	run_start_cmd(cmd);
	pause_s(kRunappStartS);
}

void reset_media_apps()
{
	char cmd[128];

	shell_run(cmd, sizeof cmd, "killall %s %s %s", "webs", "corvad", "pelnix");
	pause_s(kKillGraceS);
	shell_run(cmd, sizeof cmd, "killall -9 %s %s %s", "webs", "corvad", "pelnix");
	for (const char *fifo : kFifos) {
		if (access(fifo, F_OK) == 0)
			unlink(fifo);
	}
	run_cmd(kShmCleanup);
	pause_us(kIpcPauseUs);
	run_cmd(kSemCleanup);
	pause_us(kIpcPauseUs);
	runapp("pelnix", kMediaDir);
	pause_s(kPelnixLeadS);
	runapp("corvad", kLinuxDir);
	runapp("webs", kLinuxDir);
}
