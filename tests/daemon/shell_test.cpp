// Shell commands: what the commands inherit, and what the daemon learns of them.
#include "appwarden.h"
#include "run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{

void stop_handler(int) {}

// Whatever the daemon's own dispositions and mask are by then (a stop
// handler, a repeated stop signal ignored, signals blocked), a program it
// starts gets every default action and an empty mask; a maintenance command
// differs only in ignoring SIGPIPE.
TEST(Shell, CommandsGetDefaultSignalActions)
{
	RunResult r = run_in_child([] {
		signal(SIGTERM, SIG_IGN);
		signal(SIGINT, stop_handler);
		signal(SIGHUP, SIG_IGN);
		sigset_t blocked;
		sigemptyset(&blocked);
		sigaddset(&blocked, SIGUSR1);
		sigprocmask(SIG_BLOCK, &blocked, nullptr);
		run_start_cmd("printf 'start: '; grep -E '^Sig(Ign|Blk)' /proc/self/status | tr '\\n\\t' '  '; echo");
		run_cmd("printf 'maintenance: '; grep -E '^Sig(Ign|Blk)' /proc/self/status | tr '\\n\\t' '  '; echo");
		return 0;
	});
	EXPECT_EQ(r.out, "start: SigBlk: 0000000000000000 SigIgn: 0000000000000000 \n"
	                 "maintenance: SigBlk: 0000000000000000 SigIgn: 0000000000001000 \n");
}

void tick(int) {}

// The daemon waits for the shell whatever signals cut into the wait, and
// tells a command that could not run from one that ran and failed.
TEST(Shell, WaitsThroughSignalsAndTellsNotRunFromFailed)
{
	RunResult r = run_in_child([] {
		struct sigaction sa = {};
		sa.sa_handler = tick; // no SA_RESTART: every tick interrupts the wait
		sigaction(SIGALRM, &sa, nullptr);
		const struct itimerval every_20ms = {{0, 20000}, {0, 20000}};
		setitimer(ITIMER_REAL, &every_20ms, nullptr);
		const int status = run_cmd("sleep 0.3; echo done >/tmp/shell-test-done; exit 3");
		const struct itimerval off = {};
		setitimer(ITIMER_REAL, &off, nullptr);
		printf("status %d, done %s\n", WEXITSTATUS(status),
		       access("/tmp/shell-test-done", F_OK) == 0 ? "before it returned" : "not yet");
		unlink("/tmp/shell-test-done");
		for (const char *cmd : {"true", "exit 1", "no-such-command-anywhere", "/dev/null", "kill -9 $$"})
			printf("%s: %s\n", cmd, cmd_did_not_run(run_cmd(cmd)) ? "did not run" : "ran");
		return 0;
	});
	EXPECT_EQ(r.out, "status 3, done before it returned\n"
	                 "true: ran\nexit 1: ran\nno-such-command-anywhere: did not run\n/dev/null: did not run\n"
	                 "kill -9 $$: ran\n");
}

// A command that does not fit its buffer is refused whole: cut by even one
// character, a start command would lose its "&" and run in the foreground,
// and the loop would wait for it. Start commands are formatted into 64
// bytes: 63 characters and the terminating zero.
TEST(Shell, ACommandOneCharacterTooLongIsRefused)
{
	struct Case {
		size_t name_length; // "/tmp/d/" NAME " &"
		const char *out;
	} cases[] = {
	    {53, "0 62\n"},
	    {54, "0 63\n"},
	    {55, "-1\n"},
	    {56, "-1\n"},
	};
	for (const Case &c : cases) {
		RunResult r = run_in_child([&] {
			char buf[64];
			const std::string name(c.name_length, 'n');
			if (format_start_cmd(buf, sizeof buf, "/tmp/d", name.c_str()) == 0)
				printf("0 %zu\n", strlen(buf));
			else
				printf("-1\n");
			return 0;
		});
		EXPECT_EQ(r.out, c.out) << c.name_length;
		EXPECT_EQ(r.err.empty(), strcmp(c.out, "-1\n") != 0) << c.name_length << ": " << r.err;
	}
}

} // namespace
