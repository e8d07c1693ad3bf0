// Watch list: list operations, building and freeing the list.
#include "appwarden.h"
#include "run.h"
#include "seams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{

// The names on the watch list in walk order, e.g. "webs pelnix corvad syslogd".
std::string walk()
{
	std::string names;
	for (ListNode *n = watch_list.next; n != &watch_list; n = n->next)
		names += std::string(names.empty() ? "" : " ") + watch_obj_of(n)->name;
	return names;
}

// Both links of the head point back at it.
bool list_is_empty()
{
	return watch_list.next == &watch_list && watch_list.prev == &watch_list;
}

TEST(WatchList, InsertAfterHeadUnlinkAndFree)
{
	// head <-> syslogd  =>  head <-> corvad <-> syslogd ; unlink corvad  =>  head <-> syslogd
	RunResult r = run_in_child([] {
		WatchObject a{}, b{};
		a.name = "syslogd";
		b.name = "corvad";
		add_wdg_obj(&a);
		add_wdg_obj(&b);
		printf("walk: %s; head.prev is %s\n", walk().c_str(), watch_obj_of(watch_list.prev)->name);
		del_wdg_obj(&b);
		printf("walk: %s; unlinked links %s\n", walk().c_str(),
		       b.node.next == nullptr && b.node.prev == nullptr ? "none" : "set");
		del_wdg_obj(&a);
		printf("empty: %d\n", list_is_empty());
		return 0;
	});
	EXPECT_EQ(r.out, "add [syslogd] to watchdog list.\n"
	                 "add [corvad] to watchdog list.\n"
	                 "walk: corvad syslogd; head.prev is syslogd\n"
	                 "remove [corvad] from watchdog list.\n"
	                 "walk: syslogd; unlinked links none\n"
	                 "remove [syslogd] from watchdog list.\n"
	                 "empty: 1\n");
}

TEST(WatchList, BuildsTheWatchTableAndFreesNewestFirst)
{
	RunResult r = run_in_child([] {
		system("rm -rf /tmp/watchdog && mkdir -p /tmp/watchdog/old && touch /tmp/watchdog/stale");
		printf("result %d\n", init_wdg_objs(watch_table));
		printf("walk: %s\n", walk().c_str());
		for (ListNode *n = watch_list.next; n != &watch_list; n = n->next) {
			const WatchObject *o = watch_obj_of(n);
			printf("%s pid %d fd %d path %s dead %d resets %d fails %d ticks %d limit %d\n", o->name,
			       o->pid, o->wdg_fd, o->wdg_path != nullptr ? o->wdg_path : "none", o->dead,
			       o->reset_count, o->fail_count, o->ticks, o->failedlimit);
		}
		struct stat st;
		stat("/tmp/watchdog", &st);
		printf("dir mode %o, entries %d\n", st.st_mode & 0777,
		       system("test -z \"$(ls -A /tmp/watchdog)\"") == 0 ? 0 : 1);
		free_wdg_objs();
		printf("empty: %d\n", list_is_empty());
		return 0;
	});
	EXPECT_EQ(r.out, "add [syslogd] to watchdog list.\n"
	                 "add [corvad] to watchdog list.\n"
	                 "add [pelnix] to watchdog list.\n"
	                 "add [webs] to watchdog list.\n"
	                 "result 0\n"
	                 "walk: webs pelnix corvad syslogd\n"
	                 "webs pid -1 fd -1 path none dead 0 resets 0 fails 0 ticks 1 limit 1\n"
	                 "pelnix pid -1 fd -1 path none dead 0 resets 0 fails 0 ticks 2 limit 2\n"
	                 "corvad pid -1 fd -1 path none dead 0 resets 0 fails 0 ticks 2 limit 2\n"
	                 "syslogd pid -1 fd -1 path none dead 0 resets 0 fails 0 ticks 1 limit 1\n"
	                 "dir mode 777, entries 0\n"
	                 "remove [webs] from watchdog list.\n"
	                 "remove [pelnix] from watchdog list.\n"
	                 "remove [corvad] from watchdog list.\n"
	                 "remove [syslogd] from watchdog list.\n"
	                 "empty: 1\n");
	EXPECT_EQ(r.status, 0);
}

TEST(WatchList, TicksTruncateAndAnEmptyTableBuildsNothing)
{
	RunResult r = run_in_child([] {
		const WatchDescriptor table[] = {
		    {"one", nullptr, 1, WDG_KIND_PLAIN, 0, nullptr},
		    {"two", nullptr, 2, WDG_KIND_PLAIN, 0, nullptr},
		    {"three", nullptr, 3, WDG_KIND_PLAIN, 0, nullptr},
		    {"four", nullptr, 4, WDG_KIND_PLAIN, 0, nullptr},
		    {nullptr, nullptr, 0, 0, 0, nullptr},
		};
		init_wdg_objs(table);
		for (ListNode *n = watch_list.prev; n != &watch_list; n = n->prev)
			printf("%s %d\n", watch_obj_of(n)->name, watch_obj_of(n)->ticks);
		free_wdg_objs();
		const WatchDescriptor empty[] = {{nullptr, nullptr, 0, 0, 0, nullptr}};
		const int rc = init_wdg_objs(empty);
		printf("empty table: %d, walk '%s', dir %d\n", rc, walk().c_str(),
		       system("test -d /tmp/watchdog") == 0);
		return 0;
	});
	EXPECT_EQ(r.out, "add [one] to watchdog list.\nadd [two] to watchdog list.\n"
	                 "add [three] to watchdog list.\nadd [four] to watchdog list.\n"
	                 "one 0\ntwo 1\nthree 1\nfour 2\n"
	                 "remove [four] from watchdog list.\nremove [three] from watchdog list.\n"
	                 "remove [two] from watchdog list.\nremove [one] from watchdog list.\n"
	                 "empty table: 0, walk '', dir 1\n");
}

TEST(WatchList, FailuresLeaveWhatWasBuilt)
{
	struct Case {
		const char *what;
		std::function<void()> arrange;
		const char *out;
	};
	const Case cases[] = {
	    // Nothing shipped uses the directory: the programs are watched all the same.
	    {"heartbeat directory cannot be created", [] { daemon_ctx.wdg_dir = "/proc/appwarden-no-such/watchdog"; },
	     "init watchdog path : /proc/appwarden-no-such/watchdog failed\n"
	     "add [syslogd] to watchdog list.\nadd [corvad] to watchdog list.\n"
	     "add [pelnix] to watchdog list.\nadd [webs] to watchdog list.\n"
	     "result -1, walk 'webs pelnix corvad syslogd'\n"},
	    {"third allocation fails", [] { seams::fail_malloc_at(3); },
	     "add [syslogd] to watchdog list.\nadd [corvad] to watchdog list.\n"
	     "allocate wathdog objects failed\nresult -1, walk 'corvad syslogd'\n"},
	};
	for (const Case &c : cases) {
		RunResult r = run_in_child([&] {
			c.arrange();
			const int rc = init_wdg_objs(watch_table);
			printf("result %d, walk '%s'\n", rc, walk().c_str());
			return 0;
		});
		EXPECT_EQ(r.out, c.out) << c.what;
	}
}

TEST(WatchList, HeartbeatRowIsRefusedWhileItsSlotsAreEmpty)
{
	RunResult r = run_in_child([] {
		const WatchDescriptor table[] = {
		    {"plain", nullptr, 2, WDG_KIND_PLAIN, 0, nullptr},
		    {"beat", nullptr, 2, WDG_KIND_FILE, 0, nullptr},
		    {"later", nullptr, 2, WDG_KIND_PLAIN, 0, nullptr},
		    {nullptr, nullptr, 0, 0, 0, nullptr},
		};
		const int rc = init_wdg_objs(table);
		printf("result %d, walk '%s'\n", rc, walk().c_str());
		return 0;
	});
	EXPECT_EQ(r.out, "add [plain] to watchdog list.\ncan't create wdg file : beat\nresult -1, walk 'plain'\n");
}

// What stands at the heartbeat directory's path is a neighbour's: /tmp is
// everybody's, and the directory itself is mode 777. Whatever it is, it goes
// without the removal reaching anything outside it, and a directory of the
// daemon's own, mode 777 and empty, stands there afterwards.
constexpr uid_t kNeighbour = 65534;

// The state of the path and of the victim tree that a planted link aims at.
std::string heartbeat_state()
{
	struct stat st;
	std::string s;
	if (lstat("/tmp/watchdog", &st) != 0)
		s = "missing";
	else
		s = std::string(S_ISDIR(st.st_mode) ? "dir" : "not a dir") +
		    (st.st_uid == geteuid() ? " ours" : " theirs") +
		    ((st.st_mode & 07777) == 0777 ? " 777" : " other mode") +
		    (system("test -z \"$(ls -A /tmp/watchdog)\"") == 0 ? " empty" : " not empty");
	return s + (system("test -f /tmp/victim/keep -a -f /tmp/victim/sub/keep") == 0 ? "; victim whole"
	                                                                               : "; victim hurt");
}

TEST(WatchList, HeartbeatDirectoryWhateverStoodThere)
{
	struct Case {
		const char *what;
		const char *plant; // shell commands, as the neighbour
		const char *state;
		const char *out;
	};
	const char *const whole = "dir ours 777 empty; victim whole";
	const Case cases[] = {
	    {"nothing", "", whole, ""},
	    {"a file", "echo x >/tmp/watchdog", whole, ""},
	    {"a FIFO", "mkfifo /tmp/watchdog", whole, ""},
	    {"a dangling link", "ln -s /tmp/no-such /tmp/watchdog", whole, ""},
	    {"a link loop", "ln -s /tmp/watchdog /tmp/watchdog", whole, ""},
	    {"a link to a tree", "ln -s /tmp/victim /tmp/watchdog", whole, ""},
	    {"a tree of theirs with links out of it",
	     "mkdir -p /tmp/watchdog/a/b && ln -s /tmp/victim /tmp/watchdog/a/b/out && ln -s /tmp/victim/keep "
	     "/tmp/watchdog/a/f && touch /tmp/watchdog/a/b/c && chmod 500 /tmp/watchdog/a",
	     whole, ""},
	    {"a tree deeper than the removal goes",
	     "d=/tmp/watchdog; for i in $(seq 20); do d=$d/d; done; mkdir -p $d && touch $d/f",
	     "dir theirs 777 not empty; victim whole", "init watchdog path : /tmp/watchdog failed\n"},
	};
	for (const Case &c : cases) {
		RunResult r = run_in_child([&] {
			system("rm -rf /tmp/watchdog /tmp/victim; mkdir -p /tmp/victim/sub && touch /tmp/victim/keep "
			       "/tmp/victim/sub/keep && chmod 1777 /tmp");
			if (fork() == 0) {
				umask(0);
				if (setgid(kNeighbour) == 0 && setuid(kNeighbour) == 0)
					execl("/bin/sh", "sh", "-c", c.plant, static_cast<char *>(nullptr));
				_exit(127);
			}
			wait(nullptr);
			if (c.plant[0] != '\0' && strstr(c.plant, "mkdir -p /tmp/watchdog") == nullptr &&
			    strstr(c.plant, "d=/tmp/watchdog") == nullptr)
				chmod("/tmp/watchdog", 0777);
			init_wdg_path("/tmp/watchdog");
			printf("%s\n", heartbeat_state().c_str());
			return 0;
		});
		EXPECT_EQ(r.out, c.out + std::string(c.state) + "\n") << c.what;
	}
}

// A neighbour wins a race that timing seldom gives: a link to another tree
// stands where the daemon expects a directory at the very moment it opens
// one, as it descends into the tree it removes, or when it opens the
// directory it has just made to set its mode. The tree behind the link
// keeps its files and its mode.
TEST(WatchList, HeartbeatDirectoryRacesWonByALink)
{
	struct Case {
		const char *what;
		const char *tree;    // shell commands, before the daemon starts
		const char *entered; // the openat's path when the link is put in place
		const char *swapped; // the directory that the link replaces
		const char *out;
	} cases[] = {
	    {"a subdirectory, as the removal enters it", "mkdir -p /tmp/watchdog/d && touch /tmp/watchdog/d/f", "d",
	     "/tmp/watchdog/d", "dir ours 777 not empty; victim 755 keep\n"},
	    {"the directory just made, as its mode is set", "", "watchdog", "/tmp/watchdog",
	     "init watchdog path : /tmp/watchdog failed\nlink; victim 755 keep\n"},
	};
	for (const Case &c : cases) {
		RunResult r = run_in_child([&] {
			system(("rm -rf /tmp/watchdog /tmp/victim /tmp/moved; mkdir -m 755 /tmp/victim && touch "
			        "/tmp/victim/keep; " +
			        std::string(c.tree))
			           .c_str());
			seams::before_openat(c.entered, [&] {
				rename(c.swapped, "/tmp/moved");
				symlink("/tmp/victim", c.swapped);
			});
			init_wdg_path("/tmp/watchdog");
			struct stat st;
			if (lstat("/tmp/watchdog", &st) == 0 && S_ISLNK(st.st_mode))
				printf("link; ");
			else {
				const std::string state = heartbeat_state();
				printf("%s; ", state.substr(0, state.find(';')).c_str());
			}
			stat("/tmp/victim", &st);
			printf("victim %o %s\n", static_cast<unsigned>(st.st_mode & 07777),
			       access("/tmp/victim/keep", F_OK) == 0 ? "keep" : "emptied");
			return 0;
		});
		EXPECT_EQ(r.out, c.out) << c.what;
	}
}

// A neighbour who owns an entry inside the tree swaps a directory of it for
// a link to another tree, and back, as fast as it can while the daemon
// removes the tree. A removal by path name (busybox rm -rf, first on the
// PATH here) reads the directory, then resolves its entries through the
// link; by descriptor, the link is only ever removed itself.
TEST(WatchList, HeartbeatRemovalRacedByALinkSwap)
{
	RunResult r = run_in_child([] {
		system("mkdir -p /tmp/bb && ln -sf \"$(command -v busybox)\" /tmp/bb/rm");
		setenv("PATH", ("/tmp/bb:" + std::string(getenv("PATH"))).c_str(), 1);
		int hurt = 0;
		for (int round = 0; round < 8 && hurt == 0; ++round) {
			system("rm -rf /tmp/watchdog /tmp/victim; mkdir -p /tmp/victim && chmod 1777 /tmp &&"
			       " touch $(seq -f /tmp/victim/keep%g 200) &&"
			       " mkdir -p /tmp/watchdog/d/sub && touch $(seq -f /tmp/watchdog/d/sub/f%g 200) &&"
			       " ln -s /tmp/victim /tmp/watchdog/d/lnk && chown -R 65534 /tmp/watchdog && chmod 777 "
			       "/tmp/watchdog");
			const pid_t swapper = fork();
			if (swapper == 0) {
				if (setgid(kNeighbour) != 0 || setuid(kNeighbour) != 0)
					_exit(1);
				const int d = open("/tmp/watchdog/d", O_RDONLY | O_DIRECTORY);
				for (;;)
					syscall(SYS_renameat2, d, "sub", d, "lnk", 2 /* RENAME_EXCHANGE */);
			}
			usleep(1000);
			init_wdg_path("/tmp/watchdog");
			kill(swapper, SIGKILL);
			waitpid(swapper, nullptr, 0);
			hurt = system("test $(ls /tmp/victim | wc -l) -eq 200") != 0;
		}
		printf("victim %s\n", hurt != 0 ? "hurt" : "whole");
		return 0;
	});
	// The removal may also give up while the neighbour keeps swapping (its
	// line says so, and nothing uses the directory): what matters is what
	// lies outside.
	EXPECT_EQ(r.out.substr(r.out.rfind("victim")), "victim whole\n");
}

} // namespace
