// appwarden: shared types, tables and statics of the software watchdog.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// How the supervision pass treats a watched program.
using WatchKind = int32_t;
constexpr WatchKind WDG_KIND_FILE = 0;   // heartbeat file; the pass never looks at it
constexpr WatchKind WDG_KIND_PLAIN = 1;  // reset alone with resetapp
constexpr WatchKind WDG_KIND_MEDIA = 2;  // primary media program: media reset, reboot escalation
constexpr WatchKind WDG_KIND_MEDIA2 = 3; // secondary media program, only while the device id gate is open

struct ResetObject {
	int32_t busy; // non-zero refuses the reset; nothing sets it
	void (*prepare_resetapp)();
};

struct WatchDescriptor {
	const char *name; // nullptr ends the table
	const char *dir;
	int32_t interval; // seconds the program may stay missing
	WatchKind kind;
	int32_t skip_kill;
	ResetObject *reset_obj;
};

struct StartEntry {
	const char *name; // nullptr ends the table
	const char *dir;
};

struct ListNode {
	ListNode *next;
	ListNode *prev;
};

struct WatchObject {
	char *wdg_path; // kind 0 only: 128-byte heartbeat path
	const char *name;
	const char *dir;
	int32_t pid; // -1 never seen, 0 reset begun and no pid recorded since
	int32_t interval;
	int32_t wdg_fd;
	WatchKind kind;
	int32_t skip_kill;
	int32_t dead; // consecutive passes missing
	int32_t reset_count;
	int32_t fail_count; // consecutive failed media resets
	int32_t ticks;
	int32_t failedlimit; // largest dead that does not yet cause a reset
	ResetObject *reset_obj;
	ListNode node;
};

// The WatchObject that a watch-list node belongs to.
inline WatchObject *watch_obj_of(ListNode *node)
{
	return reinterpret_cast<WatchObject *>(reinterpret_cast<char *>(node) - offsetof(WatchObject, node));
}

// Settings and the operation slots through which one concern reaches another;
// tests replace the slots to script lookups and record actions.
struct DaemonContext {
	const char *wdg_dir;
	int32_t settle_count;
	int32_t loop_period_us;
	volatile sig_atomic_t quit_flag;
	int (*init_wdg_path)(const char *dir);
	int (*create_wdg_file)(const char *name);
	int (*open_wdg_file)(const char *name);
	int (*get_pid)(int mode, int *pid, char *name);
	int (*call_prepare_resetapp)(ResetObject *obj);
	int (*resetapp)(const char *dir, const char *name, int skip_kill);
	int (*reboot_system)();
	void (*add_wdg_obj)(WatchObject *obj);
	void (*del_wdg_obj)(WatchObject *obj);
};

// The statics, defined with the watch list.
extern const WatchDescriptor watch_table[];
extern const StartEntry start_table[];
extern ListNode watch_list;
extern DaemonContext daemon_ctx;
extern int hw_wdg_fd;
extern ResetObject corvad_reset_obj;
extern ResetObject pelnix_reset_obj;

// Watch list (watchlist.cpp).
int init_wdg_path(const char *dir);
void add_wdg_obj(WatchObject *obj);
void del_wdg_obj(WatchObject *obj);
int init_wdg_objs(const WatchDescriptor *table);
void free_wdg_objs();

// One record of the kernel's getdents64 listing. The daemon lists
// directories with the system call and a buffer of its own: opendir takes
// memory from the heap on common C libraries.
struct LinuxDirent64 {
	uint64_t d_ino;
	int64_t d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[1];
};

// Hands the name of every entry of the directory open as dir, "." and ".."
// included, to visit until it returns true. buf (size bytes, 8-aligned) holds
// one batch of entries at a time. -1 when the listing failed, else 0.
template <typename Visit> int for_each_entry(int dir, char *buf, size_t size, Visit visit)
{
	for (;;) {
		const long n = syscall(SYS_getdents64, dir, buf, size);
		if (n < 0)
			return -1;
		if (n == 0)
			return 0;
		for (long off = 0; off < n;) {
			const auto *d = reinterpret_cast<const LinuxDirent64 *>(buf + off);
			off += d->d_reclen;
			if (visit(d->d_name))
				return 0;
		}
	}
}

// Process lookup (lookup.cpp).
int get_pid(int mode, int *pid, char *name);
int find_pid_by_name(const char *name);
int find_pid_by_name_quiet(const char *name);

// The beginning of a stat file (pid, command name, state), which the scans
// search: at most 128 bytes read from fd into text (129 bytes) and
// terminated; returns how many were read.
int read_stat_text(int fd, char *text);

// One name to look up, and the answer: the first listed process whose stat
// text contains it, 0 when none does.
struct ProcQuery {
	const char *name;
	int pid;
};
// Answers every query from one walk of /proc, as separate scans would on
// the same process table; prints nothing. -1 when /proc cannot be opened.
int find_pids_by_names(ProcQuery *queries, int count);

// The queries of a walk by the first byte of their names, so that one run
// over a stat text tries a name only where it could begin: a strstr per name
// would run over the text once for each, and the matching would cost the
// walk more than reading the stat files. Queries past the first
// kIndexedQueries (one bit each) are matched with strstr. Not a static
// member: C++11 odr-uses one that is an operand of ?:, and at -O0 an older
// GCC then wants a definition outside the class.
constexpr int kIndexedQueries = 8;
struct NameIndex {
	ProcQuery *queries;
	int count;
	uint8_t empty;      // bit i: query i has an empty name, which every text holds
	uint8_t first[256]; // bit i: query i's name begins with this byte
};
void index_names(NameIndex *index, ProcQuery *queries, int count);
// Gives pid to every query still unanswered (pid 0) whose name occurs in
// text, the terminated beginning of a stat file; returns how many it answered.
int match_stat_text(const NameIndex *index, const char *text, int pid);
int get_name_by_pid(int pid, char *name);
int copy_between(char *dest, const char *text, char open, char close, int limit);

// Recovery actions (recovery.cpp).
// Every pause of the daemon's, its start-up's and loop's too. A signal ends
// one early only when it asked for a stop; after any other (a SIGPIPE sent
// from outside, which the daemon handles to outlive its console) the rest is
// slept.
void pause_us(long us);
inline void pause_s(unsigned seconds)
{
	pause_us(static_cast<long>(seconds) * 1000000L);
}
int call_prepare_resetapp(ResetObject *obj);
int resetapp(const char *dir, const char *name, int skip_kill);
int reboot_system();
void runapp(const char *name, const char *dir);
void reset_media_apps();

// Supervision pass (supervise.cpp).
int softwdg_watch();
// Stores the second whitespace-separated word of the device id file, cut to
// 63 characters, in id (64 bytes, zeroed by the caller); returns its length.
// Only a word that begins in the first 4 KiB counts: the read stops there,
// but for the rest of a second word begun inside them.
int read_device_id(int fd, char *id);

// Hardware watchdog keep-alive (hwwdg.cpp).
int open_watchdog();
int feed_watchdog();
// From now on feed_watchdog feeds nothing, so that the hardware watchdog
// resets the camera one timeout after the last feed: the way to a reboot
// when the reboot command itself could not run.
void stop_feeding();

// The console (console.cpp). The daemon's lines go through these rather
// than stdio: a console that stops taking them must never hold the loop, so
// a line that cannot be written at once is dropped and counted, and the next
// line that gets through is preceded by a line that says how many were lost.
// Until console_init has run, they write to descriptors 1 and 2 as they are.
void console_init();
// At an orderly stop: what is still on its way to the console goes out.
void console_close();
__attribute__((format(printf, 1, 2))) void say(const char *fmt, ...);     // standard output
__attribute__((format(printf, 1, 2))) void say_err(const char *fmt, ...); // standard error
void say_line(const char *text);                                          // standard output, a newline added
void say_errno(const char *label); // standard error: the label, ": " and errno's text
// From a signal handler: one line to standard output, never waiting.
void say_from_handler(const char *line, size_t len);
// The descriptor that the daemon's own lines go to, 1 or 2 for the stream.
int console_fd(int stream);

// Shell commands (shell.cpp) are formatted into fixed buffers. A command that
// does not fit is reported and not run: a cut command could kill or start
// the wrong thing. Returns 0 when buf holds the whole command.
int vformat_cmd(char *buf, size_t size, const char *fmt, va_list ap);
__attribute__((format(printf, 3, 4))) int format_cmd(char *buf, size_t size, const char *fmt, ...);
// The start command of a program: in the background, so that the shell
// returns at once. Without a directory the name alone is run, in the
// background too: a start that waits for the program would stall the loop.
int format_start_cmd(char *buf, size_t size, const char *dir, const char *name);
// Runs a command through /bin/sh -c and waits for the shell; the shell's
// wait status, or -1 when no shell could be started. A start command gets
// the daemon's standard descriptors as they were handed to it and every
// signal's default action, as a camera program expects.
int run_start_cmd(const char *cmd);
// A maintenance command (killall, reboot): as a start command, but its
// complaints go where the daemon's own lines go, without ever blocking, and
// SIGPIPE is ignored, so that a console without a reader turns its writes
// into failures instead of ending it halfway through its work.
int run_cmd(const char *cmd);
// Formats and runs a maintenance command; -1 when it was too long and not run.
__attribute__((format(printf, 3, 4))) int shell_run(char *buf, size_t size, const char *fmt, ...);
// In a child of the daemon's, before it runs on its own: every signal's
// action set to action (except's to its_action; 0 for none), and an empty
// signal mask. Async-signal-safe.
void set_every_signal(void (*action)(int), int except, void (*its_action)(int));
// The shell could not run the command: no process, or the shell answered
// that the command was not found or not executable (127, 126).
bool cmd_did_not_run(int status);
