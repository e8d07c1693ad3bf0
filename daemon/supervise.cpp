// The supervision pass: one walk over the watch list per loop.
#include "appwarden.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr size_t kDeviceIdSize = 64;
constexpr size_t kMinDeviceId = 3;
constexpr size_t kDeviceIdFileMax = 4096; // a device id file is one short line
constexpr int32_t kRebootAfter = 9;       // fail_count above this: the 10th failure in a row
const char kDeviceIdFile[] = "/mnt/flash/productinfo/deviceid.txt";
const char kPlaceholderId[] = "KT4471Q-NONE";
const char kWebServer[] = "webs";

// The lookups of a pass are answered from one walk of /proc made at its
// start: separate scans would cost a walk each. A recovery action changes
// the process table, so it makes the answers stale, and lookups after it
// scan afresh. A lookup slot other than the real one (a test's) is asked
// as before.
constexpr int kMaxPassQueries = 8;
ProcQuery pass_queries[kMaxPassQueries];
const WatchObject *pass_owners[kMaxPassQueries];
int pass_answers; // queries answered by this pass's walk; 0: ask the slot

// The media counters as the previous pass left them: the web server is not
// counted while a media program is missing, because the media reset restarts
// it anyway.
int32_t *primary_dead_ref;
int32_t *secondary_dead_ref;

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// pelnix is watched only on a device that has a real device id.
int model_gate_open()
{
	char device_id[kDeviceIdSize];
	memset(device_id, 0, sizeof device_id);

	// Whatever else may sit at the path (a FIFO, a device, a link to
	// /dev/zero or to a terminal, a huge file) must not stall the pass or
	// reach the daemon: a regular file only, known before the open, since
	// opening a FIFO or a device can itself block or act; never a
	// controlling terminal; no blocking read; only its beginning. The
	// check is made again on what was opened, which may have been swapped
	// in between. Anything else closes the gate, as a missing file does.
	struct stat st;
	if (stat(kDeviceIdFile, &st) != 0 || !S_ISREG(st.st_mode))
		return 0;
	const int fd = open(kDeviceIdFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		return 0;
	}
	read_device_id(fd, device_id);
	close(fd);
	return strlen(device_id) >= kMinDeviceId && strcmp(device_id, kPlaceholderId) != 0 ? 1 : 0;
}

bool looked_up_in_pass(const WatchObject *obj, int model_gate)
{
	return obj->kind == WDG_KIND_PLAIN || obj->kind == WDG_KIND_MEDIA ||
	       (obj->kind == WDG_KIND_MEDIA2 && model_gate == 1);
}

void walk_for_pass(int model_gate)
{
	pass_answers = 0;
	if (daemon_ctx.get_pid != get_pid)
		return;
	int n = 0;
	for (ListNode *node = watch_list.next; node != &watch_list && n < kMaxPassQueries; node = node->next) {
		WatchObject *obj = watch_obj_of(node);
		if (!looked_up_in_pass(obj, model_gate))
			continue;
		pass_owners[n] = obj;
		pass_queries[n].name = obj->name;
		++n;
	}
	// Without /proc the slot is asked, and reports it as it always did.
	if (find_pids_by_names(pass_queries, n) == 0)
		pass_answers = n;
}

void answers_are_stale()
{
	pass_answers = 0;
}

// get_pid's mode 0, from the pass's walk while its answers hold.
int lookup(WatchObject *obj, int *found_pid)
{
	for (int i = 0; i < pass_answers; ++i) {
		if (pass_owners[i] == obj) {
			*found_pid = pass_queries[i].pid;
			return *found_pid == 0 ? -1 : 0;
		}
	}
	return daemon_ctx.get_pid(0, found_pid, const_cast<char *>(obj->name));
}

void found_rule(WatchObject *obj, int found_pid)
{
	obj->dead = 0;
	if (obj->pid != found_pid) {
		if (obj->pid != -1)
			obj->reset_count++;
		obj->pid = found_pid;
	}
}

void print_banner(const WatchObject *obj)
{
	say("softwatchdog time meet, reset [%s], it has been reset %d times since system boot.\n", obj->name,
	    obj->reset_count);
}

void media_rule(WatchObject *obj, int32_t **dead_ref, bool primary, int *found_pid)
{
	if (*dead_ref == nullptr)
		*dead_ref = &obj->dead;

	if (lookup(obj, found_pid) >= 0) {
		found_rule(obj, *found_pid);
		return;
	}
	obj->dead++;
	if (primary)
		say("\n== corvad dead:%d failedlimit:%d   %s: %d ==\n\n", obj->dead, obj->failedlimit, "softwdg_watch",
		    1216);
	else
		say("\n== pelnix dead:%d failedlimit:%d   %s: %d ==\n\n", obj->dead, obj->failedlimit, "softwdg_watch",
		    1285);
	if (obj->dead <= obj->failedlimit)
		return;

	obj->reset_count++;
	obj->dead = 0;
	obj->pid = 0;
	print_banner(obj);
	answers_are_stale();
	daemon_ctx.call_prepare_resetapp(obj->reset_obj);

	if (lookup(obj, found_pid) < 0) {
		// Left at the allowance, so the next miss resets again at once.
		obj->dead = obj->failedlimit;
		obj->fail_count++;
		say("reset [%s] failed for %d times.\n", obj->name, obj->fail_count);
		if (obj->fail_count > kRebootAfter) {
			say("reset [%s] failed consecutively for 10 times, reboot system.\n", obj->name);
			daemon_ctx.reboot_system();
		}
		return;
	}
	say("reset [%s] success, pid = %d.\n", obj->name, *found_pid);
	obj->dead = 0;
	obj->pid = *found_pid;
	obj->fail_count = 0;
}

bool media_missing()
{
	return (secondary_dead_ref != nullptr && *secondary_dead_ref != 0) ||
	       (primary_dead_ref != nullptr && *primary_dead_ref != 0);
}

void plain_rule(WatchObject *obj, int *found_pid)
{
	if (lookup(obj, found_pid) >= 0) {
		found_rule(obj, *found_pid);
		return;
	}
	if (strcmp(obj->name, kWebServer) == 0 && media_missing())
		return;
	obj->dead++;
	if (obj->dead <= obj->failedlimit)
		return;

	// This reset is counted by the found rule once the new pid is seen.
	obj->dead = 0;
	obj->pid = 0;
	print_banner(obj);
	answers_are_stale();
	daemon_ctx.call_prepare_resetapp(obj->reset_obj);
	daemon_ctx.resetapp(obj->dir, obj->name, obj->skip_kill);
	if (lookup(obj, found_pid) < 0)
		say("reset [%s] failed.\n", obj->name);
	else
		say("reset [%s] success, pid = %d.\n", obj->name, *found_pid);
}

} // namespace

// Read in small pieces, so that the pass never touches the heap. The first
// 4 KiB bound the read, but a second word that they cut is read on to its
// end, or to the 63 characters that an id holds: cut at the bound, the
// placeholder KT4471Q-NONE would read as KT447 and open the gate, and a
// real id would close it. So every id that begins in the first 4 KiB reads
// as in a file of any length, and at most 62 bytes more are read.
int read_device_id(int fd, char *id)
{
	int word = 0; // words begun so far
	bool in_word = false;
	size_t len = 0;
	size_t budget = kDeviceIdFileMax;
	char buf[64];

	for (;;) {
		size_t want = budget;
		if (budget == 0) {
			if (!in_word || word != 2 || len >= kDeviceIdSize - 1)
				break;
			want = kDeviceIdSize - 1 - len;
		}
		const ssize_t n = read(fd, buf, want < sizeof buf ? want : sizeof buf);
		if (n <= 0)
			break;
		if (budget > 0)
			budget -= static_cast<size_t>(n);
		for (ssize_t i = 0; i < n; ++i) {
			if (is_blank(buf[i])) {
				if (in_word && word == 2)
					return static_cast<int>(len);
				in_word = false;
				continue;
			}
			if (!in_word) {
				in_word = true;
				++word;
			}
			if (word == 2 && len < kDeviceIdSize - 1)
				id[len++] = buf[i];
		}
	}
	return static_cast<int>(len);
}

int softwdg_watch()
{
	const int model_gate = model_gate_open();
	int found_pid = 0;
	walk_for_pass(model_gate);

	for (ListNode *node = watch_list.next; node != &watch_list; node = node->next) {
		WatchObject *obj = watch_obj_of(node);
		if (obj->kind == WDG_KIND_MEDIA)
			media_rule(obj, &primary_dead_ref, true, &found_pid);
		else if (obj->kind == WDG_KIND_MEDIA2 && model_gate == 1)
			media_rule(obj, &secondary_dead_ref, false, &found_pid);
		else if (obj->kind == WDG_KIND_PLAIN)
			plain_rule(obj, &found_pid);
	}
	answers_are_stale();
	return 0;
}
