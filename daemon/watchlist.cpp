// The watch table, the start table, the daemon's statics and the watch list.
#include "appwarden.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ResetObject corvad_reset_obj = {0, reset_media_apps};
ResetObject pelnix_reset_obj = {0, reset_media_apps};

const WatchDescriptor watch_table[] = {
    {"syslogd", "/mnt/flash/Server/LINUX", 2, WDG_KIND_PLAIN, 0, nullptr},
    {"corvad", "/mnt/flash/Server/LINUX", 4, WDG_KIND_MEDIA, 1, &corvad_reset_obj},
    {"pelnix", "/mnt/flash/Server/mediaserver", 4, WDG_KIND_MEDIA2, 1, &pelnix_reset_obj},
    {"webs", "/mnt/flash/Server/LINUX", 2, WDG_KIND_PLAIN, 0, nullptr},
    {nullptr, nullptr, 0, 0, 0, nullptr},
};

const StartEntry start_table[] = {
    {"syslogd", "/mnt/flash/Server/LINUX"},
    {"corvad", "/mnt/flash/Server/LINUX"},
    {"webs", "/mnt/flash/Server/LINUX"},
    {nullptr, nullptr},
};

ListNode watch_list = {&watch_list, &watch_list};

DaemonContext daemon_ctx = {
    "/tmp/watchdog",       2,        2000000,       0,           init_wdg_path, nullptr, nullptr, get_pid,
    call_prepare_resetapp, resetapp, reboot_system, add_wdg_obj, del_wdg_obj,
};

int hw_wdg_fd = -1;

namespace
{

constexpr size_t kWdgPathSize = 128;

// Insert a new entry right after the head, so a walk meets the newest first.
void list_add(ListNode *node, ListNode *head)
{
	ListNode *first = head->next;
	first->prev = node;
	node->next = first;
	node->prev = head;
	head->next = node;
}

// Take an entry off its list; its links are cleared so a stale walk faults
// instead of wandering back into the list.
void list_del(ListNode *node)
{
	node->next->prev = node->prev;
	node->prev->next = node->next;
	node->next = nullptr;
	node->prev = nullptr;
}

// Kind 0 needs both heartbeat slots; an empty slot is never called, so such a
// row is refused like a failed create.
int build_heartbeat(WatchObject *obj, bool have_dir)
{
	if (!have_dir || daemon_ctx.create_wdg_file == nullptr || daemon_ctx.create_wdg_file(obj->name) != 0) {
		say("can't create wdg file : %s\n", obj->name);
		return -1;
	}
	obj->wdg_fd = daemon_ctx.open_wdg_file != nullptr ? daemon_ctx.open_wdg_file(obj->name) : -1;
	if (obj->wdg_fd == -1) {
		say("can't open wdg file : %s\n", obj->name);
		return -1;
	}
	obj->wdg_path = static_cast<char *>(malloc(kWdgPathSize));
	if (obj->wdg_path == nullptr) {
		say_line("allocate wathdog objects failed");
		return -1;
	}
	snprintf(obj->wdg_path, kWdgPathSize, "%s/%s", daemon_ctx.wdg_dir, obj->name);
	return 0;
}

// How deep the removal below goes into a tree: a descriptor and a listing
// buffer a level, on the stack. What lies deeper is left, and the removal
// fails.
constexpr int kMaxTreeDepth = 16;
// How many entries it looks at in all, whatever a neighbour has put there
// or keeps adding: a few hundred milliseconds at most on the camera's core,
// before the first feed.
constexpr int kMaxTreeEntries = 20000;
int entries_left;

int remove_entry(int parent, const char *name, dev_t dev, int depth);

// Empties the directory open as dir. The listing is read again until a
// round removes nothing, at most three rounds: entries removed while it is
// read may hide others from that read, and a neighbour that keeps adding
// entries must not keep the daemon here.
int clear_dir(int dir, dev_t dev, int depth)
{
	int result = 0;
	for (int round = 0; round < 3; ++round) {
		alignas(8) char buf[512];
		int removed = 0;
		result = 0;
		lseek(dir, 0, SEEK_SET);
		const int listed = for_each_entry(dir, buf, sizeof buf, [&](const char *entry) {
			if (strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0)
				return false;
			if (remove_entry(dir, entry, dev, depth) == 0)
				++removed;
			else
				result = -1;
			return false;
		});
		if (listed != 0)
			return -1;
		if (removed == 0)
			break;
	}
	return result;
}

// Removes the entry name of the directory open as parent, whatever it is,
// without following a link and without leaving the file system dev: a link
// is removed itself, a directory is emptied through a descriptor of its own.
// 0 when it is gone.
int remove_entry(int parent, const char *name, dev_t dev, int depth)
{
	if (--entries_left < 0)
		return -1;
	struct stat st;
	if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 0 : -1;
	if (!S_ISDIR(st.st_mode))
		return unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : -1;
	if (st.st_dev != dev || depth >= kMaxTreeDepth)
		return -1;
	// Swapped for a link since the look: O_NOFOLLOW refuses it, and the
	// next round removes the link.
	const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
	if (dir < 0)
		return -1;
	struct stat opened;
	const int cleared = fstat(dir, &opened) == 0 && opened.st_dev == dev ? clear_dir(dir, dev, depth + 1) : -1;
	close(dir);
	if (cleared != 0)
		return -1;
	return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

// Whatever stands at dir goes, and a directory owned by the daemon's user
// with mode 777 stands there afterwards. Removed in-process, by descriptor: a
// removal by path name (busybox rm -rf) resolves every entry from the top
// again, and whoever can write inside the tree (mode 777, not sticky) can
// swap a subdirectory for a link while it is read, so that the entries after
// it resolve through the link into a tree of their choosing.
int init_wdg_path(const char *dir)
{
	char parent_path[64];
	const char *slash = strrchr(dir, '/');
	const char *name = slash != nullptr ? slash + 1 : dir;
	if (slash == dir)
		snprintf(parent_path, sizeof parent_path, "/");
	else if (slash != nullptr)
		snprintf(parent_path, sizeof parent_path, "%.*s", static_cast<int>(slash - dir), dir);
	else
		snprintf(parent_path, sizeof parent_path, ".");

	int result = -1;
	const int parent = open(parent_path, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
	struct stat st;
	if (parent >= 0 && fstat(parent, &st) == 0 && name[0] != '\0') {
		entries_left = kMaxTreeEntries;
		remove_entry(parent, name, st.st_dev, 0);
		// Private until it is known to be the daemon's own; whatever else
		// stands there by then fails the check below.
		mkdirat(parent, name, 0700);
		const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
		if (fd >= 0) {
			if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
				fchmod(fd, 0777);
			close(fd);
		}
		if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
		    st.st_uid == geteuid() && (st.st_mode & 07777) == 0777)
			result = 0;
	}
	if (parent >= 0)
		close(parent);
	if (result != 0)
		say("init watchdog path : %s failed\n", dir);
	return result;
}

void add_wdg_obj(WatchObject *obj)
{
	say("add [%s] to watchdog list.\n", obj->name);
	list_add(&obj->node, &watch_list);
}

void del_wdg_obj(WatchObject *obj)
{
	say("remove [%s] from watchdog list.\n", obj->name);
	list_del(&obj->node);
}

int init_wdg_objs(const WatchDescriptor *table)
{
	open_watchdog();
	// Only a heartbeat-file row needs the directory, and no shipped row is
	// one: a directory that cannot be made (a neighbour's tree left in the
	// way) must not switch the supervision of the programs off.
	const bool have_dir = daemon_ctx.init_wdg_path(daemon_ctx.wdg_dir) == 0;

	for (const WatchDescriptor *row = table; row->name != nullptr; ++row) {
		auto *obj = static_cast<WatchObject *>(calloc(1, sizeof(WatchObject)));
		if (obj == nullptr) {
			say_line("allocate wathdog objects failed");
			return -1;
		}
		obj->name = row->name;
		obj->dir = row->dir;
		obj->interval = row->interval;
		obj->kind = row->kind;
		obj->skip_kill = row->skip_kill;
		obj->reset_obj = row->reset_obj;
		obj->pid = -1;
		obj->ticks = row->interval * 1000000 / daemon_ctx.loop_period_us;
		obj->failedlimit = obj->ticks;
		obj->wdg_fd = -1;
		obj->wdg_path = nullptr;

		if (obj->kind == WDG_KIND_FILE && build_heartbeat(obj, have_dir) != 0) {
			free(obj->wdg_path);
			free(obj);
			return -1;
		}
		daemon_ctx.add_wdg_obj(obj);
	}
	return have_dir ? 0 : -1;
}

void free_wdg_objs()
{
	ListNode *node = watch_list.next;
	while (node != &watch_list) {
		ListNode *next = node->next;
		WatchObject *obj = watch_obj_of(node);
		del_wdg_obj(obj);
		free(obj->wdg_path);
		free(obj);
		node = next;
	}
}
