// Shell commands: the camera programs' starts and the maintenance commands.
//
// The daemon starts /bin/sh itself rather than through system(). system()
// ignores SIGINT and SIGQUIT in the caller while the shell runs, so a stop
// typed then was never seen; it passes on the dispositions that the caller
// set to SIG_IGN, so a program started after the stop handler had ignored a
// repeated signal ignored that signal for life; and uClibc's gives up its
// wait at the first EINTR, so the next command could start while the last
// still ran. Here the child gets every signal's default action and an empty
// signal mask, and the daemon waits for the shell whatever interrupts it.
#include "appwarden.h"

#include <errno.h>
#include <sys/wait.h>

extern char **environ;

namespace
{

enum class Kind { start, maintenance };

// In the child, between fork and exec: async-signal-safe calls only.
void become_command(const char *cmd, Kind kind)
{
	if (kind == Kind::maintenance) {
		for (int stream = 1; stream <= 2; ++stream)
			if (console_fd(stream) != stream)
				dup2(console_fd(stream), stream);
	}
	set_every_signal(SIG_DFL, kind == Kind::maintenance ? SIGPIPE : 0, SIG_IGN);

	char sh[] = "sh";
	char dash_c[] = "-c";
	char *argv[] = {sh, dash_c, const_cast<char *>(cmd), nullptr};
	execve("/bin/sh", argv, environ);
	_exit(127);
}

int spawn(const char *cmd, Kind kind)
{
	// Blocked across the fork, so that no signal reaches the daemon's
	// handlers in the child before it has set its own dispositions; in the
	// daemon they are delivered once the mask is restored.
	sigset_t all;
	sigset_t saved;
	sigfillset(&all);
	sigprocmask(SIG_SETMASK, &all, &saved);
	const pid_t pid = fork();
	if (pid == 0)
		become_command(cmd, kind);
	sigprocmask(SIG_SETMASK, &saved, nullptr);
	if (pid < 0)
		return -1;

	int status = 0;
	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR)
			return -1;
	}
	return status;
}

} // namespace

// Linux numbers its signals from 1 to 64 on the architectures the daemon is
// built for; sigaction refuses SIGKILL and SIGSTOP, and that is all.
void set_every_signal(void (*action)(int), int except, void (*its_action)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sigemptyset(&sa.sa_mask);
	for (int sig = 1; sig <= 64; ++sig) {
		sa.sa_handler = sig == except ? its_action : action;
		sigaction(sig, &sa, nullptr);
	}
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
}

int vformat_cmd(char *buf, size_t size, const char *fmt, va_list ap)
{
	// The analyzer of clang 14 loses a va_list passed on as an argument and
	// takes it for uninitialised; every caller starts it.
	const int n = vsnprintf(buf, size, fmt, ap); // NOLINT(clang-analyzer-valist.Uninitialized)
	if (n < 0 || static_cast<size_t>(n) >= size) {
		say_err("command too long, not run: %s...\n", buf);
		return -1;
	}
	return 0;
}

int format_cmd(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const int r = vformat_cmd(buf, size, fmt, ap);
	va_end(ap);
	return r;
}

int format_start_cmd(char *buf, size_t size, const char *dir, const char *name)
{
	return dir != nullptr ? format_cmd(buf, size, "%s/%s &", dir, name) : format_cmd(buf, size, "%s &", name);
}

int run_start_cmd(const char *cmd)
{
	return spawn(cmd, Kind::start);
}

int run_cmd(const char *cmd)
{
	return spawn(cmd, Kind::maintenance);
}

int shell_run(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const int r = vformat_cmd(buf, size, fmt, ap);
	va_end(ap);
	return r != 0 ? -1 : run_cmd(buf);
}

bool cmd_did_not_run(int status)
{
	return status == -1 || (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
}
