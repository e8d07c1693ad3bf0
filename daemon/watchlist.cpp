// The watch table, the start table, the daemon's statics and the watch list.
#include "appwarden.h"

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
int build_heartbeat(WatchObject *obj)
{
	if (daemon_ctx.create_wdg_file == nullptr || daemon_ctx.create_wdg_file(obj->name) != 0) {
		printf("can't create wdg file : %s\n", obj->name);
		return -1;
	}
	obj->wdg_fd = daemon_ctx.open_wdg_file != nullptr ? daemon_ctx.open_wdg_file(obj->name) : -1;
	if (obj->wdg_fd == -1) {
		printf("can't open wdg file : %s\n", obj->name);
		return -1;
	}
	obj->wdg_path = static_cast<char *>(malloc(kWdgPathSize));
	if (obj->wdg_path == nullptr) {
		puts("allocate wathdog objects failed");
		return -1;
	}
	snprintf(obj->wdg_path, kWdgPathSize, "%s/%s", daemon_ctx.wdg_dir, obj->name);
	return 0;
}

} // namespace

int init_wdg_path(const char *dir)
{
	char cmd[64];

	if (access(dir, F_OK) == 0)
		shell_run(cmd, sizeof cmd, "rm -rf %s", dir);
	shell_run(cmd, sizeof cmd, "mkdir -m 777 %s", dir);
	if (access(dir, F_OK) != 0) {
		printf("init watchdog path : %s failed\n", dir);
		return -1;
	}
	return 0;
}

void add_wdg_obj(WatchObject *obj)
{
	printf("add [%s] to watchdog list.\n", obj->name);
	list_add(&obj->node, &watch_list);
}

void del_wdg_obj(WatchObject *obj)
{
	printf("remove [%s] from watchdog list.\n", obj->name);
	list_del(&obj->node);
}

int init_wdg_objs(const WatchDescriptor *table)
{
	open_watchdog();
	if (daemon_ctx.init_wdg_path(daemon_ctx.wdg_dir) != 0)
		return -1;

	for (const WatchDescriptor *row = table; row->name != nullptr; ++row) {
		auto *obj = static_cast<WatchObject *>(calloc(1, sizeof(WatchObject)));
		if (obj == nullptr) {
			puts("allocate wathdog objects failed");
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

		if (obj->kind == WDG_KIND_FILE && build_heartbeat(obj) != 0) {
			free(obj->wdg_path);
			free(obj);
			return -1;
		}
		daemon_ctx.add_wdg_obj(obj);
	}
	return 0;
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
