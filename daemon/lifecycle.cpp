// appwarden's main: signals, watch list, launch, settle, loop, shutdown.
#include "appwarden.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

// The build passes the version from the file VERSION (Makefile, CMakeLists.txt).
#ifndef APPWARDEN_VERSION
#error "APPWARDEN_VERSION is not defined: build with make or CMake, which take it from VERSION"
#endif

namespace
{

// The version, also to be read in the program's file without running it:
// the text after this marker (appwarden-check reads it so).
const char kWhat[] = "@(#)appwarden " APPWARDEN_VERSION;
constexpr size_t kWhatMarker = sizeof "@(#)appwarden " - 1;

struct StopSignal {
	int sig;
	const char *line;    // written by the handler, newline included
	const char *failure; // reported with the error when the handler cannot be installed
};

const StopSignal stop_signals[] = {
    {SIGINT, "signal SIGINT. \n", "Failed for signal SIGINT "},
    {SIGTSTP, "signal SIGTSTP. \n", "Failed for signal SIGTSTP "},
    {SIGTERM, "signal SIGTERM. \n", "Failed for signal SIGTERM "},
    {SIGSEGV, "signal SIGSEGV. \n", "Failed for signal SIGSEGV "},
    {SIGSYS, "signal SIGSYS. \n", "Failed for signal SIGSYS "},
    {SIGABRT, "signal SIGABRT. \n", "Failed for signal SIGABRT "},
    {SIGBUS, "signal SIGBUS. \n", "Failed for signal SIGBUS "},
    {SIGFPE, "signal SIGFPE. \n", "Failed for signal SIGFPE "},
    {SIGIO, "signal SIGIO. \n", "Failed for signal SIGIO "},
};

// Runs on whatever the daemon was doing: it only writes its line, ignores any
// repeat of the same signal and asks the loop to stop. The programs started
// later do not inherit the ignored signal: the shell commands' children get
// every signal's default action.
void sig_handler(int sig)
{
	const int saved_errno = errno;
	for (const StopSignal &s : stop_signals) {
		if (s.sig == sig) {
			say_from_handler(s.line, strlen(s.line));
			break;
		}
	}
	signal(sig, SIG_IGN);
	daemon_ctx.quit_flag = 1;
	errno = saved_errno;
}

// sigaction rather than signal(): the handler must stay installed whatever
// the C library's signal() flavour. SA_RESTART because a signal must not cut
// short what is in progress: a call that the daemon does not expect to be
// interrupted goes on as if nothing had happened. A stop still ends a pause
// early: nanosleep is never restarted, and pause_us resumes it only after
// other signals.
struct sigaction restarting(void (*handler)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = handler;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	return sa;
}

int init_signals()
{
	const struct sigaction sa = restarting(sig_handler);
	for (const StopSignal &s : stop_signals) {
		if (sigaction(s.sig, &sa, nullptr) != 0) {
			say_errno(s.failure);
			return -1;
		}
	}
	return 0;
}

void keep_running(int) {}

// A console that goes away (a pipe to a logger that has exited) must not take
// the supervision with it: with SIGPIPE's default action the daemon's next
// line would kill it, and the hardware watchdog would reset the camera a
// timeout later. A handler that does nothing turns that into a failed write,
// which the console counts as a lost line. Unlike SIG_IGN, a handler does not outlive exec, so
// the programs that the daemon starts keep the default action. Like any
// handled signal it cuts a pause short; pause_us sleeps the rest.
void survive_lost_console()
{
	const struct sigaction sa = restarting(keep_running);
	sigaction(SIGPIPE, &sa, nullptr);
}

int start_apps(const StartEntry *table)
{
	for (const StartEntry *row = table; row->name != nullptr; ++row) {
		char cmd[128];
		if (format_start_cmd(cmd, sizeof cmd, row->dir, row->name) == 0)
			run_start_cmd(cmd);
		pause_s(1);

		int pid = 0;
		if (daemon_ctx.get_pid(0, &pid, const_cast<char *>(row->name)) < 0)
			say("\n>>>>>> start [%s] failed.<<<<<<\n\n", row->name);
		else
			say("\n>>>>>> start [%s] success, pid = %d.<<<<<<\n\n", row->name, pid);
	}
	return 0;
}

// The loop's pause is the period from which the allowances are counted in
// passes, so that changing it in the DaemonContext keeps them right. A stop
// signal ends it, and the rest is not slept.
void sleep_loop_period()
{
	pause_us(daemon_ctx.loop_period_us);
}

void wait_apps_settle()
{
	int n = daemon_ctx.settle_count;
	for (;;) {
		pause_s(1);
		if (n <= 0)
			break;
		--n;
	}
}

} // namespace

int main(int argc, char **argv)
{
	// Typed on a live camera (appwarden --help), anything else would start a
	// second supervisor beside the first, launching every program again.
	if (argc > 1) {
		say_err("usage: %s (no arguments: its init script starts it once at boot); version %s\n", argv[0],
		        kWhat + kWhatMarker);
		return 2;
	}
	console_init();
	survive_lost_console();
	init_signals();
	init_wdg_objs(watch_table);
	start_apps(start_table);
	wait_apps_settle();

	while (daemon_ctx.quit_flag != 1) {
		softwdg_watch();
		feed_watchdog();
		sleep_loop_period();
	}

	if (hw_wdg_fd >= 0)
		close(hw_wdg_fd);
	free_wdg_objs();
	console_close();
	return 0;
}
