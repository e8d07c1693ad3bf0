// What the benchmarks share, on this PC and on the emulated camera: the floor
// scan and a quietly built watch list. Plain system calls and the C library
// only, so that the camera's own build can run them too.
#pragma once

#include "appwarden.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

struct FloorDirent64 {
	uint64_t d_ino;
	int64_t d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[1];
};

// A name that no process has, so that every scan walks the whole table.
constexpr char kAbsent[] = "no-such-program";

// The least a lookup in /proc can do, the yardstick of the scan's cost: list
// /proc into one large buffer, then for each process openat its stat file
// relative to /proc, read 128 bytes, close. Returns the pid of the first
// process whose stat text holds name, 0 when none does; *procs, when given,
// receives the number of processes looked at.
inline int floor_scan(const char *name, int *procs = nullptr)
{
	alignas(8) static char buf[1 << 20];
	const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int found = 0;
	int seen = 0;
	long n;
	while (found == 0 && (n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
		for (long off = 0; off < n && found == 0;) {
			const FloorDirent64 *d = reinterpret_cast<const FloorDirent64 *>(buf + off);
			off += d->d_reclen;
			if (d->d_name[0] < '0' || d->d_name[0] > '9')
				continue;
			char path[32];
			const size_t len = strlen(d->d_name);
			memcpy(path, d->d_name, len);
			memcpy(path + len, "/stat", 6);
			const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
			if (fd < 0)
				continue;
			++seen;
			char text[129];
			const ssize_t got = read(fd, text, 128);
			close(fd);
			text[got > 0 ? got : 0] = '\0';
			if (strstr(text, name) != nullptr)
				found = atoi(d->d_name);
		}
	}
	close(dir);
	if (procs != nullptr)
		*procs = seen;
	return found;
}

// The daemon's watch list, built without its "add" lines, and one pass that
// records the pids, so that the passes after it are quiet ones.
inline void build_watch_list_quietly()
{
	fflush(stdout);
	const int saved = dup(STDOUT_FILENO);
	const int null = open("/dev/null", O_WRONLY);
	dup2(null, STDOUT_FILENO);
	init_wdg_objs(watch_table);
	softwdg_watch();
	fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(null);
	close(saved);
}
