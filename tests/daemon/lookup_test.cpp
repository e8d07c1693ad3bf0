// Process lookup against real processes in the sandbox's PID namespace.
#include "appwarden.h"
#include "run.h"
#include "seams.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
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

// A process running under a given command name until the test kills it.
pid_t spawn_named(const std::string &name)
{
	const std::string path = "/tmp/" + name;
	system(("cp " CAMSIM " " + path).c_str());
	const pid_t pid = fork();
	if (pid == 0) {
		execl(path.c_str(), name.c_str(), static_cast<char *>(nullptr));
		_exit(127);
	}
	// Until exec is done the child still carries the test's name.
	for (int i = 0; i < 200 && find_pid_by_name_quiet(("(" + name + ")").c_str()) != pid; ++i)
		usleep(10000);
	return pid;
}

void stop(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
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
}

} // namespace
