// Process lookup against real processes in the sandbox's PID namespace.
#include "appwarden.h"
#include "procs.h"
#include "run.h"
#include "seams.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{

TEST(CopyBetween, Cases)
{
	struct Case {
		const char *text;
		int limit;
		int result;
		const char *copied; // nullptr: destination untouched
	} cases[] = {
	    {"1 (init) S 0 1 1", 64, 4, "init"},
	    {"1 () S 0", 64, 0, ""},
	    {"no parenthesis", 64, -1, nullptr},
	    {"", 64, -1, nullptr},
	    {"7 (abc", 64, 3, "abc"},
	    {"1 (init) S", 2, 2, "in"},
	    {"9 (a)b) R", 64, 1, "a"},
	};
	for (const Case &c : cases) {
		char dest[80] = "untouched";
		EXPECT_EQ(copy_between(dest, c.text, '(', ')', c.limit), c.result) << c.text;
		EXPECT_STREQ(dest, c.copied != nullptr ? c.copied : "untouched") << c.text;
	}
}

TEST(Lookup, FindsBySubstringAndTakesTheFirstListed)
{
	const pid_t websrv = spawn_named("websrv");
	const pid_t first = spawn_named("twinprog");
	const pid_t second = spawn_named("twinprog");
	ASSERT_LT(first, second); // /proc lists in pid order here

	int pid = 12345;
	EXPECT_EQ(get_pid(0, &pid, const_cast<char *>("webs")), 0);
	EXPECT_EQ(pid, websrv);
	EXPECT_EQ(find_pid_by_name("twinprog"), first);
	EXPECT_EQ(find_pid_by_name(""), 1); // the sandbox's init is listed first

	stop(websrv);
	EXPECT_EQ(get_pid(0, &pid, const_cast<char *>("websrv")), -1);
	EXPECT_EQ(pid, 0);
	stop(first);
	stop(second);
}

// One walk answers several names exactly as one scan per name does: the
// first listed process wins, a name is found inside a longer one, a missing
// name gets 0, and a process gone between the listing and its stat file is
// passed over by both.
// A program is found whatever digit its pid begins with: a walk that passed
// over some names in /proc would miss whichever program got such a pid. The
// sandbox's own PID namespace lets the test choose the next pid.
TEST(Lookup, FindsAProgramWhateverItsPidBeginsWith)
{
	system("cp " CAMSIM " /tmp/digitprog");
	for (int digit = 1; digit <= 9; ++digit) {
		const pid_t want = digit * 1000;
		FILE *last = fopen("/proc/sys/kernel/ns_last_pid", "w");
		ASSERT_NE(last, nullptr);
		fprintf(last, "%d", want - 1);
		fclose(last);
		const pid_t pid = fork();
		if (pid == 0) {
			execl("/tmp/digitprog", "digitprog", static_cast<char *>(nullptr));
			_exit(127);
		}
		ASSERT_EQ(pid, want) << "the next pid could not be chosen";
		const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
		for (int i = 0; i < 200; ++i) {
			char name[32] = "";
			FILE *f = fopen(comm.c_str(), "r");
			if (f != nullptr) {
				(void)!fgets(name, sizeof name, f);
				fclose(f);
			}
			if (strcmp(name, "digitprog\n") == 0)
				break;
			usleep(10000);
		}
		EXPECT_EQ(find_pid_by_name("digitprog"), pid) << "a scan, pid " << pid;
		ProcQuery query = {"digitprog", 0};
		EXPECT_EQ(find_pids_by_names(&query, 1), 0);
		EXPECT_EQ(query.pid, pid) << "the pass's walk, pid " << pid;
		stop(pid);
	}
}

TEST(Lookup, OneWalkAnswersAsSeparateScans)
{
	const pid_t websrv = spawn_named("websrv");
	const pid_t first = spawn_named("twinprog");
	const pid_t second = spawn_named("twinprog");
	ASSERT_LT(first, second);

	struct Step {
		int vanished; // a process whose stat file is gone, 0 for none
		int twin;     // the answer for "twinprog"
	} steps[] = {{0, first}, {first, second}};
	for (const Step &step : steps) {
		seams::vanish_stat_of(step.vanished);
		ProcQuery q[] = {{"twinprog", -7}, {"webs", -7}, {"no-such-prog", -7}, {"(twinprog)", -7}};
		ASSERT_EQ(find_pids_by_names(q, 4), 0);
		for (const ProcQuery &one : q)
			EXPECT_EQ(one.pid, find_pid_by_name(one.name)) << one.name << " vanished " << step.vanished;
		EXPECT_EQ(q[0].pid, step.twin);
		EXPECT_EQ(q[1].pid, websrv);
		EXPECT_EQ(q[2].pid, 0);
		EXPECT_EQ(q[3].pid, step.twin);
	}
	seams::vanish_stat_of(0);

	// Nothing asked, nothing to answer; the walk stops once all are answered.
	EXPECT_EQ(find_pids_by_names(nullptr, 0), 0);
	ProcQuery early[] = {{"", 0}};
	const long before = seams::stat_opens();
	EXPECT_EQ(find_pids_by_names(early, 1), 0);
	EXPECT_EQ(early[0].pid, 1);
	EXPECT_EQ(seams::stat_opens() - before, 1);

	stop(websrv);
	stop(first);
	stop(second);
}

TEST(Lookup, OtherModes)
{
	const pid_t child = spawn_named("modeprog");
	int pid = child;
	char name[65] = "";
	EXPECT_EQ(get_pid(1, &pid, name), 0);
	EXPECT_STREQ(name, "modeprog");
	EXPECT_EQ(pid, child);
	stop(child);

	pid = 4242;
	EXPECT_EQ(get_pid(2, &pid, name), -1);
	EXPECT_EQ(pid, 4242);

	RunResult r = run_in_child([] {
		int gone = 999999;
		char buf[65];
		return get_pid(1, &gone, buf) == -1 ? 0 : 1;
	});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "process pid = 999999 not exist\n");
	EXPECT_EQ(r.err, "opendir: No such file or directory\n");
}

TEST(Lookup, ScansTakeNothingFromTheHeap)
{
	find_pid_by_name("warm-up");
	const long before = seams::heap_allocations();
	for (int i = 0; i < 100; ++i)
		find_pid_by_name(i % 2 == 0 ? "syslogd" : "no-such-program");
	EXPECT_EQ(seams::heap_allocations() - before, 0);
}

// /proc hidden behind a directory the lookup may not read.
int with_unreadable_proc(const std::function<int()> &fn)
{
	if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	    mount("none", "/proc", "tmpfs", 0, "mode=0700") != 0 || setuid(65534) != 0)
		return 99;
	return fn();
}

TEST(Lookup, UnreadableProc)
{
	RunResult loud = run_in_child([] {
		return with_unreadable_proc([] {
			int pid = 0;
			const int rc = get_pid(0, &pid, const_cast<char *>("syslogd"));
			printf("rc %d pid %d\n", rc, pid);
			return 0;
		});
	});
	EXPECT_EQ(loud.out, "can't read dir /proc\nrc 0 pid -1\n");
	EXPECT_EQ(loud.err, "opendir: Permission denied\n");

	RunResult quiet = run_in_child([] {
		return with_unreadable_proc([] {
			printf("quiet %d\n", find_pid_by_name_quiet("syslogd"));
			return 0;
		});
	});
	EXPECT_EQ(quiet.out, "quiet -1\n");
	EXPECT_EQ(quiet.err, "opendir: Permission denied\n");

	// The pass's walk says nothing: the pass then asks the slot, which reports.
	RunResult walk = run_in_child([] {
		return with_unreadable_proc([] {
			ProcQuery q[] = {{"syslogd", 5}};
			printf("walk %d\n", find_pids_by_names(q, 1));
			return 0;
		});
	});
	EXPECT_EQ(walk.out, "walk -1\n");
	EXPECT_EQ(walk.err, "");
}

} // namespace
