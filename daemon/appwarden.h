// appwarden: shared types, tables and statics of the software watchdog.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// Shell commands are formatted into fixed buffers. A command that does not
// fit is reported and not run: a cut command could kill or start the wrong
// thing. Returns 0 when buf holds the whole command.
inline int vformat_cmd(char *buf, size_t size, const char *fmt, va_list ap)
{
	const int n = vsnprintf(buf, size, fmt, ap);
	if (n < 0 || static_cast<size_t>(n) >= size) {
		fprintf(stderr, "command too long, not run: %s...\n", buf);
		return -1;
	}
	return 0;
}

__attribute__((format(printf, 3, 4))) inline int format_cmd(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const int r = vformat_cmd(buf, size, fmt, ap);
	va_end(ap);
	return r;
}

// The start command of a program: in the background, so that system()
// returns at once. Without a directory the name alone is run, in the
// background too: a start that waits for the program would stall the loop.
inline int format_start_cmd(char *buf, size_t size, const char *dir, const char *name)
{
	return dir != nullptr ? format_cmd(buf, size, "%s/%s &", dir, name) : format_cmd(buf, size, "%s &", name);
}

// A start command: the shell and the program it starts get SIGPIPE's
// default action, as a camera program expects. stdout is flushed first so
// that the shell's output cannot overtake ours.
inline int run_start_cmd(const char *cmd)
{
	fflush(stdout);
	return system(cmd);
}

// Any other command. Its complaints go where the daemon's output goes, and
// when that is a pipe whose reader has gone, SIGPIPE's default action would
// end the command at its first complaint, halfway through its work: killall
// with three names stops at the first one that is not running, and the
// programs after it are neither killed nor, being found alive, started
// again. Ignored (which exec keeps), the signal turns into failed writes.
inline int run_cmd(const char *cmd)
{
	struct sigaction ignore;
	struct sigaction saved;
	memset(&ignore, 0, sizeof ignore);
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	sigaction(SIGPIPE, &ignore, &saved);
	const int status = run_start_cmd(cmd);
	sigaction(SIGPIPE, &saved, nullptr);
	return status;
}

// Formats and runs a command; -1 when it was too long and not run.
__attribute__((format(printf, 3, 4))) inline int shell_run(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const int r = vformat_cmd(buf, size, fmt, ap);
	va_end(ap);
	return r != 0 ? -1 : run_cmd(buf);
}
