// Recovery actions with real programs and a recording killall, inside the
// sandbox; pauses are recorded instead of slept.
#include "appwarden.h"
#include "run.h"
#include "seams.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string file_text(const char *path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

std::string joined(const std::vector<std::string> &v)
{
	std::string s;
	for (const auto &x : v)
		s += x + ";";
	return s;
}

int count_of(const char *name)
{
	char cmd[128];
	snprintf(cmd, sizeof cmd, "exit $(ps -e -o comm= | grep -cx %s)", name);
	return WEXITSTATUS(system(cmd));
}

// Waits until `count` processes run under the name (started with "&").
bool wait_count(const char *name, int count)
{
	for (int i = 0; i < 300; ++i) {
		if (count_of(name) == count)
			return true;
		usleep(10000);
	}
	return false;
}

constexpr key_t kKeptKey = 0x02015406;

// The id of the segment with the kept key, or -1 when there is none.
int kept_segment()
{
	return shmget(kKeptKey, 0, 0);
}

// How many objects /proc/sysvipc/KIND lists, once there are at least
// `expected` or after 3 s.
int objects(const char *kind, int expected)
{
	char cmd[160];
	snprintf(cmd, sizeof cmd,
	         "n() { tail -n +2 /proc/sysvipc/%s | wc -l; }; for i in $(seq 30); do [ $(n) -ge %d ] && break;"
	         " sleep 0.1; done; exit $(n)",
	         kind, expected);
	return WEXITSTATUS(system(cmd));
}

// Writes text at the start of a segment, or reads it back.
void write_segment(int id, const char *text)
{
	void *at = shmat(id, nullptr, 0);
	ASSERT_NE(at, reinterpret_cast<void *>(-1));
	strcpy(static_cast<char *>(at), text);
	shmdt(at);
}

std::string read_segment(int id)
{
	void *at = shmat(id, nullptr, SHM_RDONLY);
	if (at == reinterpret_cast<void *>(-1))
		return "(cannot attach)";
	std::string text(static_cast<const char *>(at));
	shmdt(at);
	return text;
}

class Recovery : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		setenv("PATH", (std::string(STUBS) + ":" + getenv("PATH")).c_str(), 1);
		system("killall -q -9 rcvprog; rm -rf /tmp/rcv /tmp/killall.log /tmp/killall.signals "
		       "/tmp/killall.refuse /tmp/camsim/*;"
		       "mkdir -p /tmp/rcv /tmp/camsim && cp " CAMSIM " /tmp/rcv/rcvprog");
	}
	void TearDown() override { system("rm -f /tmp/killall.refuse; killall -q -9 rcvprog webs corvad pelnix"); }

	// Runs an action in a child with pauses recorded; returns its output and
	// "result R; sleeps ...".
	static RunResult act(const std::function<int()> &action)
	{
		return run_in_child([&] {
			seams::record_sleeps(true);
			const int rc = action();
			printf("result %d; %s\n", rc, joined(seams::sleeps()).c_str());
			return 0;
		});
	}
};

TEST_F(Recovery, ResetappStartsAMissingProgramWithoutKilling)
{
	RunResult r = act([] { return resetapp("/tmp/rcv", "rcvprog", 0); });
	EXPECT_EQ(r.out, "result 0; sleep 5;\n");
	EXPECT_EQ(file_text("/tmp/killall.log"), "");
	EXPECT_TRUE(wait_count("rcvprog", 1));
}

TEST_F(Recovery, ResetappKillsPolitelyThenStarts)
{
	system("/tmp/rcv/rcvprog &");
	ASSERT_TRUE(wait_count("rcvprog", 1));
	const int old_pid = find_pid_by_name("rcvprog");
	RunResult r = act([] { return resetapp("/tmp/rcv", "rcvprog", 0); });
	EXPECT_EQ(r.out, "result 0; sleep 2;sleep 5;\n");
	EXPECT_EQ(file_text("/tmp/killall.log"), "killall rcvprog\nkillall -9 rcvprog\n");
	EXPECT_TRUE(wait_count("rcvprog", 1));
	EXPECT_NE(find_pid_by_name("rcvprog"), old_pid);
}

TEST_F(Recovery, ResetappGivesUpOnAProgramThatSurvives)
{
	system("/tmp/rcv/rcvprog &");
	ASSERT_TRUE(wait_count("rcvprog", 1));
	system("touch /tmp/killall.refuse");
	RunResult r = act([] { return resetapp("/tmp/rcv", "rcvprog", 0); });
	EXPECT_EQ(r.out, "kill /tmp/rcv/rcvprog failed\nresult -1; sleep 2;sleep 2;sleep 2;\n");
	EXPECT_EQ(file_text("/tmp/killall.log"), "killall rcvprog\nkillall -9 rcvprog\nkillall rcvprog\n"
	                                         "killall -9 rcvprog\nkillall rcvprog\nkillall -9 rcvprog\n");
	EXPECT_EQ(count_of("rcvprog"), 1);
}

TEST_F(Recovery, ResetappWithSkipKillStartsASecondInstance)
{
	system("/tmp/rcv/rcvprog &");
	ASSERT_TRUE(wait_count("rcvprog", 1));
	RunResult r = act([] { return resetapp("/tmp/rcv", "rcvprog", 1); });
	EXPECT_EQ(r.out, "result 0; sleep 5;\n");
	EXPECT_EQ(file_text("/tmp/killall.log"), "");
	EXPECT_TRUE(wait_count("rcvprog", 2));
}

TEST_F(Recovery, TooLongACommandIsNotRun)
{
	RunResult r =
	    act([] { return resetapp("/tmp/a-directory-name-that-is-far-too-long-for-the-buffer", "rcvprog", 1); });
	EXPECT_EQ(r.out, "result -1; \n");
	EXPECT_EQ(r.err,
	          "command too long, not run: /tmp/a-directory-name-that-is-far-too-long-for-the-buffer/rcvpr...\n");
	EXPECT_EQ(count_of("rcvprog"), 0);
}

TEST_F(Recovery, RunappLeavesARunningProgramAlone)
{
	system("/tmp/rcv/rcvprog &");
	ASSERT_TRUE(wait_count("rcvprog", 1));
	RunResult r = act([] {
		runapp("rcvprog", "/tmp/rcv");
		return 0;
	});
	EXPECT_EQ(r.out, "result 0; \n");
	EXPECT_EQ(count_of("rcvprog"), 1);

	system("killall -9 rcvprog");
	ASSERT_TRUE(wait_count("rcvprog", 0));
	r = act([] {
		runapp("rcvprog", "/tmp/rcv");
		return 0;
	});
	EXPECT_EQ(r.out, "in runapp, cmd = /tmp/rcv/rcvprog & \nresult 0; sleep 1;\n");
	EXPECT_TRUE(wait_count("rcvprog", 1));
}

// A signal that cuts a pause short ends it only when it asked for a stop;
// after any other (a SIGPIPE sent from outside) the rest is slept, so that
// a program still gets its time to start or to end. After a stop the pass
// still runs to its end: the later pauses are whole.
TEST_F(Recovery, PausesResumeUnlessAStopCutThem)
{
	const std::function<int()> restart = [] { return resetapp("/tmp/rcv", "rcvprog", 0); };
	const std::function<int()> media_reset = [] {
		reset_media_apps();
		return 0;
	};
	struct Case {
		const char *what;
		const std::function<int()> &action;
		seams::Interruption how;
		const char *pauses;
	} cases[] = {
	    {"restart, another signal", restart, seams::Interruption::other_in_each, "sleep 5 cut;usleep 2500000;"},
	    {"restart, a stop", restart, seams::Interruption::stop_in_first, "sleep 5 cut;"},
	    {"media reset, another signal", media_reset, seams::Interruption::other_in_each,
	     "sleep 2 cut;sleep 1;usleep 500000 cut;usleep 250000;usleep 500000 cut;usleep 250000;"
	     "sleep 1 cut;usleep 500000;sleep 2 cut;sleep 1;sleep 1 cut;usleep 500000;sleep 1 cut;usleep 500000;"},
	    {"media reset, a stop", media_reset, seams::Interruption::stop_in_first,
	     "sleep 2 cut;usleep 500000;usleep 500000;sleep 1;sleep 2;sleep 1;sleep 1;"},
	};
	for (const Case &c : cases) {
		// Gone, not only signalled: a reset that found one still dying would
		// not start it, and skip that start's pause.
		system("killall -q -9 rcvprog webs corvad pelnix");
		for (const char *name : {"rcvprog", "webs", "corvad", "pelnix"})
			ASSERT_TRUE(wait_count(name, 0)) << name;
		RunResult r = run_in_child([&] {
			seams::record_sleeps(true);
			seams::interrupt_sleeps(c.how);
			c.action();
			printf("pauses %s\n", joined(seams::sleeps()).c_str());
			return 0;
		});
		EXPECT_EQ(r.out.substr(r.out.find("pauses ")), "pauses " + std::string(c.pauses) + "\n") << c.what;
	}
}

// A field of /proc/PID/status that holds a signal set, as a number: bit
// N-1 is signal N.
unsigned long long signal_set(int pid, const char *field)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	const std::string prefix = std::string(field) + ":";
	for (std::string line; std::getline(in, line);) {
		if (line.compare(0, prefix.size(), prefix) == 0)
			return strtoull(line.c_str() + prefix.size(), nullptr, 16);
	}
	return ~0ULL;
}

unsigned long long bit(int sig)
{
	return 1ULL << (sig - 1);
}

// What the programs and commands that a recovery starts inherit, whatever
// the daemon ignores or blocks at the time (after a stop it ignores the stop
// signal). A program ignores no signal but SIGINT and SIGQUIT, which the
// shell ignores for what it starts in the background, and blocks none
// (camsim blocks SIGURG for its own pauses). A maintenance command ignores
// SIGPIPE alone: busybox killall's complaint about an absent name, on a
// console that has gone, must not end it before it has signalled the rest.
TEST_F(Recovery, StartedProgramsAndCommandsInheritNoDisposition)
{
	struct Case {
		const char *what;
		std::function<int()> action;
		std::vector<const char *> started;
		const char *commands;
	};
	const Case cases[] = {
	    {"resetapp",
	     [] { return resetapp("/tmp/rcv", "rcvprog", 0); },
	     {"rcvprog"},
	     "killall rcvprog\nkillall -9 rcvprog\n"},
	    {"runapp",
	     [] {
		     runapp("rcvprog", "/tmp/rcv");
		     return 0;
	     },
	     {"rcvprog"},
	     ""},
	    {"media reset",
	     [] {
		     reset_media_apps();
		     return 0;
	     },
	     {"pelnix", "corvad", "webs"},
	     "killall webs corvad pelnix\nkillall -9 webs corvad pelnix\n"},
	};
	for (const Case &c : cases) {
		system("killall -q -9 rcvprog webs corvad pelnix; rm -f /tmp/killall.log /tmp/killall.signals");
		for (const char *name : {"rcvprog", "webs", "corvad", "pelnix"})
			ASSERT_TRUE(wait_count(name, 0)) << name;
		if (strcmp(c.what, "resetapp") == 0) {
			system("/tmp/rcv/rcvprog &");
			ASSERT_TRUE(wait_count("rcvprog", 1));
		}
		act([&] {
			for (int sig = 1; sig <= 64; ++sig) {
				if (sig != SIGCHLD)
					signal(sig, SIG_IGN);
			}
			sigset_t all;
			sigfillset(&all);
			sigdelset(&all, SIGCHLD);
			sigprocmask(SIG_BLOCK, &all, nullptr);
			return c.action();
		});
		for (const char *name : c.started) {
			ASSERT_TRUE(wait_count(name, 1)) << c.what << ": " << name;
			const int pid = find_pid_by_name(name);
			EXPECT_EQ(signal_set(pid, "SigIgn") & ~(bit(SIGINT) | bit(SIGQUIT)), 0ULL)
			    << c.what << ": " << name;
			EXPECT_EQ(signal_set(pid, "SigBlk") & ~bit(SIGURG), 0ULL) << c.what << ": " << name;
		}
		EXPECT_EQ(file_text("/tmp/killall.log"), c.commands) << c.what;
		std::string want;
		std::istringstream commands(c.commands);
		for (std::string line; std::getline(commands, line);)
			want += line + ": 0000000000001000 0000000000000000\n";
		EXPECT_EQ(file_text("/tmp/killall.signals"), want)
		    << c.what << " (SIGPIPE alone ignored, nothing blocked)";
	}
}

int calls;
void count_call()
{
	calls++;
}

TEST_F(Recovery, CallPrepareResetapp)
{
	struct Case {
		const char *what;
		ResetObject obj;
		bool absent;
		const char *out;
	} cases[] = {
	    {"absent", {0, count_call}, true, "result -1 calls 0"},
	    {"busy", {1, count_call}, false, "result -1 calls 0"},
	    {"no function", {0, nullptr}, false, "prepare_resetapp func undefined in watch objsresult -1 calls 0"},
	    {"ready", {0, count_call}, false, "result 0 calls 1"},
	};
	for (Case &c : cases) {
		RunResult r = run_in_child([&] {
			const int rc = call_prepare_resetapp(c.absent ? nullptr : &c.obj);
			printf("result %d calls %d", rc, calls);
			return 0;
		});
		EXPECT_EQ(r.out, c.out) << c.what;
	}
}

TEST_F(Recovery, MediaResetCleansUpAndRestartsTheGroup)
{
	system(
	    "/mnt/flash/Server/LINUX/corvad & /mnt/flash/Server/LINUX/webs & /mnt/flash/Server/mediaserver/pelnix &");
	ASSERT_TRUE(wait_count("corvad", 1) && wait_count("webs", 1) && wait_count("pelnix", 1));
	ASSERT_TRUE(wait_count("corvad", 1));
	for (int i = 0; i < 100 && access("/tmp/fifo_read", F_OK) != 0; ++i)
		usleep(10000);
	system("ipcs -m | awk '$1 ~ /^0x/ && $1 != \"0x02015406\" {print $2}' | sort >/tmp/old-shm;"
	       "ipcs -s | awk '$1 ~ /^0x/ {print $2}' | sort >/tmp/old-sem");
	ASSERT_NE(file_text("/tmp/old-shm"), "");
	// What the media programs keep across a reset: this very segment, with
	// what they wrote into it. A new one under the same key would not do:
	// corvad makes one whenever it starts.
	const int kept = kept_segment();
	ASSERT_GE(kept, 0);
	write_segment(kept, "written before the reset");

	RunResult r = act([] {
		reset_media_apps();
		return 0;
	});
	EXPECT_EQ(r.out, "in runapp, cmd = /mnt/flash/Server/mediaserver/pelnix & \n"
	                 "in runapp, cmd = /mnt/flash/Server/LINUX/corvad & \n"
	                 "in runapp, cmd = /mnt/flash/Server/LINUX/webs & \n"
	                 "result 0; sleep 2;usleep 500000;usleep 500000;sleep 1;sleep 2;sleep 1;sleep 1;\n");
	EXPECT_EQ(file_text("/tmp/killall.log"), "killall webs corvad pelnix\nkillall -9 webs corvad pelnix\n");
	EXPECT_TRUE(wait_count("corvad", 1) && wait_count("webs", 1) && wait_count("pelnix", 1));
	// None of the old segments but the kept key, and no old semaphore set.
	EXPECT_EQ(WEXITSTATUS(system("ipcs -m | awk '{print $2}' | grep -qxFf /tmp/old-shm")), 1);
	EXPECT_EQ(WEXITSTATUS(system("ipcs -s | awk '{print $2}' | grep -qxFf /tmp/old-sem")), 1);
	EXPECT_EQ(kept_segment(), kept);
	EXPECT_EQ(read_segment(kept), "written before the reset");
}

// A neighbour's leftovers at the FIFOs' paths and in System V IPC, before a
// media reset: whatever stands at a FIFO's path and is not a directory with
// contents goes, so that the programs can make their FIFOs there; and every
// semaphore set and segment goes, whoever made it, but the kept key's, at a
// cost that does not grow with a process an object.
TEST_F(Recovery, MediaResetClearsANeighboursLeftovers)
{
	struct Case {
		const char *what;
		const char *plant; // shell commands, as the neighbour
		const char *after;
	} cases[] = {
	    {"a dangling link and an empty directory", "ln -s /tmp/no-such /tmp/fifo_write && mkdir /tmp/fifo_read",
	     "fifo fifo"},
	    {"a link to a file of root's and a regular file",
	     "ln -s /tmp/victim-file /tmp/fifo_write && echo x >/tmp/fifo_read", "fifo fifo"},
	    {"a regular file at each path", "echo x >/tmp/fifo_write && echo x >/tmp/fifo_read", "fifo fifo"},
	    // Removing a neighbour's tree would cost the pass what they like.
	    {"a directory with contents", "mkdir -p /tmp/fifo_read/x", "fifo directory"},
	};
	for (const Case &c : cases) {
		system("killall -q -9 webs corvad pelnix; rm -rf /tmp/fifo_write /tmp/fifo_read /tmp/victim-file; echo "
		       "keep >/tmp/victim-file;"
		       "chmod 1777 /tmp");
		for (const char *name : {"webs", "corvad", "pelnix"})
			ASSERT_TRUE(wait_count(name, 0)) << name;
		// 200 objects of each kind, and the kept key's segment, of another user.
		const std::string flood = std::string(c.plant) +
		                          " && /usr/bin/python3 -c 'import ctypes; l = ctypes.CDLL(None)\n"
		                          "for i in range(200): l.semget(0, 1, 0o1600); l.shmget(0, 4096, 0o1600)\n"
		                          "l.shmget(0x02015406, 4096, 0o1666)'";
		if (fork() == 0) {
			if (setgid(65534) == 0 && setuid(65534) == 0)
				execl("/bin/sh", "sh", "-c", flood.c_str(), static_cast<char *>(nullptr));
			_exit(127);
		}
		wait(nullptr);
		const int kept = kept_segment();
		ASSERT_GE(kept, 0) << c.what;
		ASSERT_GE(objects("sem", 200), 200) << c.what;

		act([] {
			reset_media_apps();
			return 0;
		});
		EXPECT_TRUE(wait_count("corvad", 1) && wait_count("webs", 1) && wait_count("pelnix", 1)) << c.what;
		for (int i = 0; i < 100 && access("/tmp/fifo_write", F_OK) != 0; ++i)
			usleep(10000);
		EXPECT_EQ(file_text("/tmp/victim-file"), "keep\n") << c.what;
		char cmd[] = "exit $(stat -c %F /tmp/fifo_write /tmp/fifo_read | grep -c fifo)";
		const int fifos = WEXITSTATUS(system(cmd));
		EXPECT_EQ(fifos == 2   ? "fifo fifo"
		          : fifos == 1 ? "fifo directory"
		                       : "none",
		          std::string(c.after))
		    << c.what;
		// Left: the kept segment and what the new corvad and pelnix made,
		// a segment and a set each.
		EXPECT_EQ(objects("shm", 3), 3) << c.what;
		EXPECT_EQ(objects("sem", 2), 2) << c.what;
		EXPECT_EQ(kept_segment(), kept) << c.what;
	}
}

} // namespace
