// The supervision pass, driven through the DaemonContext slots: scripted
// lookups, recorded actions, no real processes and no sleeping.
#include "appwarden.h"
#include "procs.h"
#include "run.h"
#include "seams.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace
{

// What the fakes see: each program's pid, 0 while it is missing.
struct World {
	std::map<std::string, int> pid;
	int next_pid = 100;
	bool resets_work = true; // a reset brings the programs back
	bool proc_unreadable = false;
};
World world;

int fake_get_pid(int mode, int *pid, char *name)
{
	if (mode != 0)
		return -1;
	if (world.proc_unreadable) {
		*pid = -1;
		return 0;
	}
	*pid = world.pid[name];
	return *pid == 0 ? -1 : 0;
}

void restart(const char *name)
{
	if (world.resets_work && world.pid[name] == 0)
		world.pid[name] = world.next_pid++;
}

void fake_media_reset()
{
	printf("[media reset]\n");
	restart("pelnix");
	restart("corvad");
	restart("webs");
}

int fake_resetapp(const char *dir, const char *name, int skip_kill)
{
	printf("[resetapp %s %s %d]\n", dir, name, skip_kill);
	restart(name);
	return 0;
}

int fake_reboot()
{
	printf("[reboot]\n");
	return 0;
}

void write_device_id(const char *content)
{
	system("mkdir -p /mnt/flash/productinfo");
	FILE *f = fopen("/mnt/flash/productinfo/deviceid.txt", "w");
	fputs(content, f);
	fclose(f);
}

// Builds the real watch list with every program running, then runs the
// passes; before each pass `before(n)` may change the world.
std::string passes(int count, const std::function<void(int)> &before)
{
	RunResult r = run_in_child([&] {
		world.pid = {{"syslogd", 11}, {"corvad", 12}, {"pelnix", 13}, {"webs", 14}};
		corvad_reset_obj.prepare_resetapp = fake_media_reset;
		pelnix_reset_obj.prepare_resetapp = fake_media_reset;
		daemon_ctx.get_pid = fake_get_pid;
		daemon_ctx.resetapp = fake_resetapp;
		daemon_ctx.reboot_system = fake_reboot;
		daemon_ctx.add_wdg_obj = [](WatchObject *o) {
			o->node.next = watch_list.next;
			o->node.prev = &watch_list;
			watch_list.next->prev = &o->node;
			watch_list.next = &o->node;
		};
		init_wdg_objs(watch_table);
		for (int n = 1; n <= count; ++n) {
			before(n);
			printf("-- pass %d\n", n);
			softwdg_watch();
		}
		printf("-- state\n");
		for (ListNode *node = watch_list.prev; node != &watch_list; node = node->prev) {
			const WatchObject *o = watch_obj_of(node);
			printf("%s pid %d dead %d resets %d fails %d\n", o->name, o->pid, o->dead, o->reset_count,
			       o->fail_count);
		}
		return 0;
	});
	return r.out;
}

std::string corvad_line(int dead)
{
	return "\n== corvad dead:" + std::to_string(dead) + " failedlimit:2   softwdg_watch: 1216 ==\n\n";
}

std::string pelnix_line(int dead)
{
	return "\n== pelnix dead:" + std::to_string(dead) + " failedlimit:2   softwdg_watch: 1285 ==\n\n";
}

std::string banner(const char *name, int count)
{
	return std::string("softwatchdog time meet, reset [") + name + "], it has been reset " + std::to_string(count) +
	       " times since system boot.\n";
}

// The media rules are tested with the device id gate closed and open: open,
// pelnix is watched beside corvad, and each program's rule must keep to its
// own counters.
void set_gate(bool open)
{
	if (open)
		write_device_id("SN0001 KT4471Q-A1\n");
	else
		system("rm -f /mnt/flash/productinfo/deviceid.txt");
}

// Runs a test's body with the gate closed, then open, and leaves it closed.
void each_gate(const std::function<void(bool)> &body)
{
	for (const bool open : {false, true}) {
		set_gate(open);
		body(open);
	}
	set_gate(false);
}

const char *gate_name(bool open)
{
	return open ? "gate open" : "gate closed";
}

// pelnix in the end state of a test in which it always ran.
std::string pelnix_state(bool gate_open)
{
	return gate_open ? "pelnix pid 13 dead 0 resets 0 fails 0\n" : "pelnix pid -1 dead 0 resets 0 fails 0\n";
}

TEST(SoftwdgWatch, FirstPassRecordsPidsQuietly)
{
	EXPECT_EQ(passes(1, [](int) {}), "-- pass 1\n-- state\n"
	                                 "syslogd pid 11 dead 0 resets 0 fails 0\n"
	                                 "corvad pid 12 dead 0 resets 0 fails 0\n"
	                                 "pelnix pid -1 dead 0 resets 0 fails 0\n"
	                                 "webs pid 14 dead 0 resets 0 fails 0\n");
}

TEST(SoftwdgWatch, WebsMissingIsResetOnTheSecondMissAndCountedWhenSeen)
{
	// Pass 2 misses webs (nothing printed), pass 3 resets it, pass 4 counts it.
	EXPECT_EQ(passes(4,
	                 [](int n) {
		                 if (n == 2)
			                 world.pid["webs"] = 0;
	                 }),
	          "-- pass 1\n-- pass 2\n-- pass 3\n" + banner("webs", 0) +
	              "[resetapp /mnt/flash/Server/LINUX webs 0]\n"
	              "reset [webs] success, pid = 100.\n"
	              "-- pass 4\n-- state\n"
	              "syslogd pid 11 dead 0 resets 0 fails 0\n"
	              "corvad pid 12 dead 0 resets 0 fails 0\n"
	              "pelnix pid -1 dead 0 resets 0 fails 0\n"
	              "webs pid 100 dead 0 resets 1 fails 0\n");
}

TEST(SoftwdgWatch, PlainProgramThatNeverReturnsIsRetriedEverySecondPass)
{
	const std::string reset =
	    banner("webs", 0) + "[resetapp /mnt/flash/Server/LINUX webs 0]\nreset [webs] failed.\n";
	EXPECT_EQ(passes(5,
	                 [](int n) {
		                 world.resets_work = false;
		                 if (n == 1)
			                 world.pid["webs"] = 0;
	                 }),
	          "-- pass 1\n-- pass 2\n" + reset + "-- pass 3\n-- pass 4\n" + reset +
	              "-- pass 5\n-- state\n"
	              "syslogd pid 11 dead 0 resets 0 fails 0\n"
	              "corvad pid 12 dead 0 resets 0 fails 0\n"
	              "pelnix pid -1 dead 0 resets 0 fails 0\n"
	              "webs pid 0 dead 1 resets 0 fails 0\n");
}

TEST(SoftwdgWatch, CorvadNeverComingBackRequestsAReboot)
{
	each_gate([](bool gate) {
		std::string want = "-- pass 1\n";
		for (int pass = 2; pass <= 15; ++pass) {
			want += "-- pass " + std::to_string(pass) + "\n";
			const int miss = pass - 1;
			want += corvad_line(miss < 3 ? miss : 3);
			if (miss < 3)
				continue;
			const int failures = miss - 2;
			want += banner("corvad", failures) + "[media reset]\nreset [corvad] failed for " +
			        std::to_string(failures) + " times.\n";
			if (failures >= 10)
				want += "reset [corvad] failed consecutively for 10 times, reboot system.\n[reboot]\n";
		}
		// syslogd dies on the pass of the first reboot: it is still visited after it.
		want += "-- state\nsyslogd pid 11 dead 1 resets 0 fails 0\n"
		        "corvad pid 0 dead 2 resets 12 fails 12\n" +
		        pelnix_state(gate) + "webs pid 14 dead 0 resets 0 fails 0\n";
		EXPECT_EQ(passes(15,
		                 [](int n) {
			                 world.resets_work = false;
			                 if (n == 2)
				                 world.pid["corvad"] = 0;
			                 if (n == 15)
				                 world.pid["syslogd"] = 0;
		                 }),
		          want)
		    << gate_name(gate);
	});
}

TEST(SoftwdgWatch, WebsIsNotCountedWhileAMediaProgramIsMissing)
{
	each_gate([](bool gate) {
		// Pass 2: webs counted before corvad is seen missing (webs comes first);
		// passes 3-4: not counted while corvad's counter is not 0 (corvad is back
		// on pass 4, after webs was visited); pass 5: counted again, reset.
		const std::string out = passes(6, [](int n) {
			if (n == 2) {
				world.pid["webs"] = 0;
				world.pid["corvad"] = 0;
			}
			if (n == 4)
				world.pid["corvad"] = 50;
			world.resets_work = false;
		});
		EXPECT_EQ(out,
		          "-- pass 1\n-- pass 2\n" + corvad_line(1) + "-- pass 3\n" + corvad_line(2) +
		              "-- pass 4\n-- pass 5\n" + banner("webs", 0) +
		              "[resetapp /mnt/flash/Server/LINUX webs 0]\nreset [webs] failed.\n-- pass 6\n-- state\n"
		              "syslogd pid 11 dead 0 resets 0 fails 0\n"
		              "corvad pid 50 dead 0 resets 1 fails 0\n" +
		              pelnix_state(gate) + "webs pid 0 dead 1 resets 0 fails 0\n")
		    << gate_name(gate);
	});
}

TEST(SoftwdgWatch, WebsIsNotCountedWhilePelnixIsMissing)
{
	// Gate open, pelnix never started: missing from pass 1, so webs, gone
	// from pass 2, is not counted on passes 2-3; pelnix is back on pass 3,
	// after webs was visited; webs is counted on pass 4 and reset on pass 5.
	set_gate(true);
	const std::string out = passes(5, [](int n) {
		if (n == 1)
			world.pid["pelnix"] = 0;
		if (n == 2)
			world.pid["webs"] = 0;
		if (n == 3)
			world.pid["pelnix"] = 60;
		world.resets_work = false;
	});
	set_gate(false);
	EXPECT_EQ(out, "-- pass 1\n" + pelnix_line(1) + "-- pass 2\n" + pelnix_line(2) + "-- pass 3\n-- pass 4\n" +
	                   "-- pass 5\n" + banner("webs", 0) +
	                   "[resetapp /mnt/flash/Server/LINUX webs 0]\nreset [webs] failed.\n-- state\n"
	                   "syslogd pid 11 dead 0 resets 0 fails 0\n"
	                   "corvad pid 12 dead 0 resets 0 fails 0\n"
	                   "pelnix pid 60 dead 0 resets 0 fails 0\n"
	                   "webs pid 0 dead 0 resets 0 fails 0\n");
}

TEST(SoftwdgWatch, FailedMediaResetThenFoundKeepsTheFailureCount)
{
	each_gate([](bool gate) {
		const std::string out = passes(6, [](int n) {
			world.resets_work = false;
			if (n == 2)
				world.pid["corvad"] = 0;
			if (n == 5)
				world.pid["corvad"] = 77;
			if (n == 6)
				world.pid["corvad"] = 0;
		});
		EXPECT_EQ(out, "-- pass 1\n-- pass 2\n" + corvad_line(1) + "-- pass 3\n" + corvad_line(2) +
		                   "-- pass 4\n" + corvad_line(3) + banner("corvad", 1) +
		                   "[media reset]\nreset [corvad] failed for 1 times.\n" + "-- pass 5\n-- pass 6\n" +
		                   corvad_line(1) +
		                   "-- state\n"
		                   "syslogd pid 11 dead 0 resets 0 fails 0\n"
		                   "corvad pid 77 dead 1 resets 2 fails 1\n" +
		                   pelnix_state(gate) + "webs pid 14 dead 0 resets 0 fails 0\n")
		    << gate_name(gate);
	});
}

// Failure, success, failure: the good reset in between ends the run of
// failures, so the later one is the first of a new run, not the second of
// the old (ten would otherwise reboot a camera that recovered in between).
TEST(SoftwdgWatch, GoodMediaResetStartsTheFailureCountAgain)
{
	each_gate([](bool gate) {
		const std::string out = passes(8, [](int n) {
			world.resets_work = n == 5;
			if (n == 2 || n == 6)
				world.pid["corvad"] = 0;
		});
		EXPECT_EQ(out, "-- pass 1\n-- pass 2\n" + corvad_line(1) + "-- pass 3\n" + corvad_line(2) +
		                   "-- pass 4\n" + corvad_line(3) + banner("corvad", 1) +
		                   "[media reset]\nreset [corvad] failed for 1 times.\n" + "-- pass 5\n" +
		                   corvad_line(3) + banner("corvad", 2) +
		                   "[media reset]\nreset [corvad] success, pid = 100.\n" + "-- pass 6\n" +
		                   corvad_line(1) + "-- pass 7\n" + corvad_line(2) + "-- pass 8\n" + corvad_line(3) +
		                   banner("corvad", 3) + "[media reset]\nreset [corvad] failed for 1 times.\n" +
		                   "-- state\n"
		                   "syslogd pid 11 dead 0 resets 0 fails 0\n"
		                   "corvad pid 0 dead 2 resets 3 fails 1\n" +
		                   pelnix_state(gate) + "webs pid 14 dead 0 resets 0 fails 0\n")
		    << gate_name(gate);
	});
}

// Each media program's run of failures is its own: a good reset of one ends
// its own run and leaves the other's where it was. The other fails once and
// comes back by itself; the one fails once, is reset well, then fails
// again (the first of a new run); then the other fails again (the second of
// its run, which no good reset of its own has ended).
TEST(SoftwdgWatch, EachMediaProgramKeepsItsOwnFailureCount)
{
	set_gate(true);
	for (const char *one : {"corvad", "pelnix"}) {
		const std::string other = strcmp(one, "corvad") == 0 ? "pelnix" : "corvad";
		const std::string out = passes(15, [&](int n) {
			world.resets_work = n == 8;
			if (n == 2)
				world.pid[other] = 0;
			if (n == 5) {
				world.pid[other] = 77;
				world.pid[one] = 0;
			}
			if (n == 9)
				world.pid[one] = 0;
			if (n == 12) {
				world.pid[one] = 88;
				world.pid[other] = 0;
			}
		});
		std::string results;
		std::istringstream lines(out);
		for (std::string line; std::getline(lines, line);) {
			if (line.compare(0, 7, "reset [") == 0 || line.compare(0, 2, "--") == 0)
				results += line + "\n";
		}
		const std::string o = "reset [" + other + "] ";
		const std::string i = std::string("reset [") + one + "] ";
		EXPECT_EQ(results, "-- pass 1\n-- pass 2\n-- pass 3\n-- pass 4\n" + o +
		                       "failed for 1 times.\n-- pass 5\n-- pass 6\n-- pass 7\n" + i +
		                       "failed for 1 times.\n-- pass 8\n" + i +
		                       "success, pid = 100.\n-- pass 9\n-- pass 10\n-- pass 11\n" + i +
		                       "failed for 1 times.\n-- pass 12\n-- pass 13\n-- pass 14\n" + o +
		                       "failed for 2 times.\n-- pass 15\n" + o + "failed for 3 times.\n-- state\n")
		    << one;
	}
	set_gate(false);
}

TEST(SoftwdgWatch, SuccessfulMediaResetRecordsThePid)
{
	each_gate([](bool gate) {
		const std::string out = passes(5, [](int n) {
			if (n == 2)
				world.pid["corvad"] = 0;
		});
		EXPECT_EQ(out, "-- pass 1\n-- pass 2\n" + corvad_line(1) + "-- pass 3\n" + corvad_line(2) +
		                   "-- pass 4\n" + corvad_line(3) + banner("corvad", 1) +
		                   "[media reset]\nreset [corvad] success, pid = 100.\n" +
		                   "-- pass 5\n-- state\n"
		                   "syslogd pid 11 dead 0 resets 0 fails 0\n"
		                   "corvad pid 100 dead 0 resets 1 fails 0\n" +
		                   pelnix_state(gate) + "webs pid 14 dead 0 resets 0 fails 0\n")
		    << gate_name(gate);
	});
}

TEST(SoftwdgWatch, DeviceIdGate)
{
	struct Case {
		const char *content; // nullptr: no file
		bool open;
	} cases[] = {
	    {nullptr, false},
	    {"SN0001\n", false},
	    {"SN0001 AB\n", false},
	    {"SN0001 KT4471Q-NONE\n", false},
	    {"SN0001 ABC\n", true},
	    {"SN0001 kt4471q-none\n", true},
	    {"SN0001\nKT4471Q-X1\n", true},
	    {"  SN0001 \t\n  KT4471Q-NONE  trailing\n", false},
	    {"SN0001 "
	     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
	     "AAA"
	     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
	     true},
	};
	for (const Case &c : cases) {
		// pelnix never runs: with the gate open it is missed on every pass.
		const std::string out = passes(1, [&](int) {
			system("rm -f /mnt/flash/productinfo/deviceid.txt");
			if (c.content != nullptr)
				write_device_id(c.content);
			world.pid["pelnix"] = 0;
		});
		const bool missed = out.find(pelnix_line(1)) != std::string::npos;
		EXPECT_EQ(missed, c.open) << (c.content != nullptr ? c.content : "(no file)");
	}
}

TEST(SoftwdgWatch, GateOpenWithPelnixNeverStartedResetsTheMediaGroup)
{
	const std::string out = passes(3, [](int n) {
		if (n == 1) {
			set_gate(true);
			world.pid["pelnix"] = 0;
		}
	});
	EXPECT_EQ(out, "-- pass 1\n" + pelnix_line(1) + "-- pass 2\n" + pelnix_line(2) + "-- pass 3\n" +
	                   pelnix_line(3) + banner("pelnix", 1) +
	                   "[media reset]\nreset [pelnix] success, pid = 100.\n-- state\n"
	                   "syslogd pid 11 dead 0 resets 0 fails 0\n"
	                   "corvad pid 12 dead 0 resets 0 fails 0\n"
	                   "pelnix pid 100 dead 0 resets 1 fails 0\n"
	                   "webs pid 14 dead 0 resets 0 fails 0\n");
	set_gate(false);
}

TEST(SoftwdgWatch, UnreadableProcCountsEveryProgramAsFound)
{
	const std::string out = passes(3, [](int n) {
		if (n == 2)
			world.proc_unreadable = true;
		if (n == 3)
			world.proc_unreadable = false;
	});
	EXPECT_EQ(out, "-- pass 1\n-- pass 2\n-- pass 3\n-- state\n"
	               "syslogd pid 11 dead 0 resets 1 fails 0\n"
	               "corvad pid 12 dead 0 resets 1 fails 0\n"
	               "pelnix pid -1 dead 0 resets 0 fails 0\n"
	               "webs pid 14 dead 0 resets 1 fails 0\n");
}

// Whatever sits at the device id path, a pass ends, reads little more than
// 4 KiB of it, and opens the gate only for a regular file with an id that
// begins in its first 4 KiB. SIGALRM ends a pass that hangs; rchar counts
// the bytes read.
TEST(SoftwdgWatch, DeviceIdFileNeverStallsAPass)
{
	const std::string file = "/mnt/flash/productinfo/deviceid.txt";
	const std::string word4090(4090, 'A');
	const std::string word4094(4094, 'A');
	const std::string word4095(4095, 'A');
	const std::string word4088(4088, 'A');
	struct Case {
		const char *what;
		std::string make; // shell command that puts something at the path
		bool open;
	} cases[] = {
	    {"a FIFO", "mkfifo " + file, false},
	    {"a directory", "mkdir " + file, false},
	    {"a character device", "mknod " + file + " c 1 3", false},
	    {"a link to /dev/zero", "ln -s /dev/zero " + file, false},
	    {"1 MiB without a blank", "head -c 1048576 /dev/zero | tr '\\0' A >" + file, false},
	    // An id that begins inside the limit reads whole, to 63 characters,
	    // wherever the limit cuts it: cut there, the placeholder would open
	    // the gate as KT447 and a real id would close it. One that begins
	    // past the limit is none.
	    {"the placeholder cut by the limit", "printf '%s KT4471Q-NONE\\n' " + word4090 + " >" + file, false},
	    {"an id cut to one character by the limit", "printf '%s ABCDEF\\n' " + word4094 + " >" + file, true},
	    {"an id that begins just past the limit", "printf '%s ABCDEF\\n' " + word4095 + " >" + file, false},
	    {"an id of 1 MiB, its first 63 characters",
	     "printf 'SN0001 ' >" + file + " && head -c 1048576 /dev/zero | tr '\\0' B >>" + file, true},
	    {"an id ending at the limit, the file too", "printf '%s CAM0001' " + word4088 + " >" + file, true},
	    {"an id ending at the limit, a blank after it", "printf '%s CAM0001\\n' " + word4088 + " >" + file, true},
	    {"a link to a good file", "echo 'SN0001 CAM0001' >/tmp/id && ln -s /tmp/id " + file, true},
	    // A NUL is a character of the word, as to fscanf; the id then ends there.
	    {"an id cut short by a NUL", "printf 'SN0001 AB\\000CDEF\\n' >" + file, false},
	    {"an id with a NUL after three characters", "printf 'SN0001 ABC\\000DEF\\n' >" + file, true},
	};
	for (const Case &c : cases) {
		system(("rm -rf " + file + " /tmp/id && mkdir -p /mnt/flash/productinfo && " + c.make).c_str());
		RunResult r = run_in_child([] {
			world.pid = {{"syslogd", 11}, {"corvad", 12}, {"pelnix", 0}, {"webs", 14}};
			daemon_ctx.get_pid = fake_get_pid;
			init_wdg_objs(watch_table);
			auto rchar = [] {
				long long v = 0;
				FILE *f = fopen("/proc/self/io", "r");
				char line[64];
				while (fgets(line, sizeof line, f) != nullptr)
					sscanf(line, "rchar: %lld", &v);
				fclose(f);
				return v;
			};
			const long long before = rchar();
			alarm(5);
			softwdg_watch();
			alarm(0);
			printf("read %s\n", rchar() - before < 8192 ? "little" : "much");
			return 0;
		});
		EXPECT_EQ(r.status, 0) << c.what << " (a pass that does not end dies of SIGALRM)";
		EXPECT_NE(r.out.find("read little"), std::string::npos) << c.what;
		EXPECT_EQ(r.out.find(pelnix_line(1)) != std::string::npos, c.open) << c.what;
	}
	system(("rm -rf " + file + " /tmp/id").c_str());
}

// The pass with the real lookup and real processes: one walk of /proc
// answers every lookup of a quiet pass, without the heap; an action in the
// middle of a pass makes those answers stale, so corvad, restarted by the
// pelnix reset before the walk reaches it, is found under its new pid.
pid_t restarted_corvad;
void kill_and_restart_corvad()
{
	printf("[media reset]\n");
	stop(find_pid_by_name_quiet("corvad"));
	restarted_corvad = spawn_named("corvad");
	spawn_named("pelnix");
}

int proc_entries()
{
	int n = 0;
	DIR *d = opendir("/proc");
	while (const dirent *e = readdir(d))
		n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
	closedir(d);
	return n;
}

const WatchObject *watched(const char *name)
{
	for (ListNode *node = watch_list.next; node != &watch_list; node = node->next)
		if (strcmp(watch_obj_of(node)->name, name) == 0)
			return watch_obj_of(node);
	return nullptr;
}

TEST(SoftwdgWatch, OneWalkPerPassUntilAnAction)
{
	write_device_id("SN0001 CAM0001\n");
	RunResult r = run_in_child([] {
		const pid_t programs[] = {spawn_named("syslogd"), spawn_named("corvad"), spawn_named("pelnix"),
		                          spawn_named("webs")};
		pelnix_reset_obj.prepare_resetapp = kill_and_restart_corvad;
		init_wdg_objs(watch_table);

		const int entries = proc_entries();
		const long opens = seams::stat_opens();
		const long heap = seams::heap_allocations();
		softwdg_watch();
		printf("quiet pass: %s stat file per process, heap %ld\n",
		       seams::stat_opens() - opens <= entries ? "at most one" : "more than one",
		       seams::heap_allocations() - heap);

		stop(programs[2]);
		for (int n = 0; n < 3; ++n)
			softwdg_watch();
		const WatchObject *corvad = watched("corvad");
		printf("corvad: %s pid, resets %d\n", corvad->pid == restarted_corvad ? "new" : "old",
		       corvad->reset_count);
		for (pid_t p : programs)
			stop(p);
		stop(find_pid_by_name_quiet("corvad"));
		stop(find_pid_by_name_quiet("pelnix"));
		return 0;
	});
	system("rm -f /mnt/flash/productinfo/deviceid.txt");
	const std::string out =
	    std::regex_replace(r.out.substr(r.out.find("quiet pass")), std::regex("pid = [0-9]+"), "pid = N");
	EXPECT_EQ(out, "quiet pass: at most one stat file per process, heap 0\n" + pelnix_line(1) + pelnix_line(2) +
	                   pelnix_line(3) + banner("pelnix", 1) +
	                   "[media reset]\nreset [pelnix] success, pid = N.\ncorvad: new pid, resets 1\n");
}

} // namespace
