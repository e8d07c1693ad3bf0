// Process lookup: is a program running, judged from /proc.
//
// The scans run every loop, so they keep their text in fixed stack buffers
// and read /proc with plain system calls: opendir and fopen take memory from
// the heap on common C libraries.
#include "appwarden.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace
{

// Only the beginning of a stat file is searched: pid, command name, state.
constexpr int kStatBytes = 128;

// The first 128 bytes of the stat text of the process listed as `entry` in
// /proc (open as `proc`), NUL-terminated; false when the process is gone
// since the listing. Opened relative to /proc, so that the kernel does not
// walk the path from the root for every process.
bool read_stat(int proc, const char *entry, char (&text)[kStatBytes + 1])
{
	char path[32];
	const size_t len = strnlen(entry, sizeof path - sizeof "/stat");
	memcpy(path, entry, len);
	memcpy(path + len, "/stat", sizeof "/stat");
	const int fd = openat(proc, path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return false;
	read_stat_text(fd, text);
	close(fd);
	return true;
}

// Leading decimal digits, as atoi reads them.
int leading_number(const char *s)
{
	int v = 0;
	for (; *s >= '0' && *s <= '9'; ++s)
		v = v * 10 + (*s - '0');
	return v;
}

// Hands each listed process's stat text to match, in listing order, until
// match returns true. -1 when /proc cannot be opened.
template <typename Match> int walk_proc(Match match)
{
	const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
	if (dir < 0)
		return -1;

	alignas(8) char buf[1024];
	for_each_entry(dir, buf, sizeof buf, [&](const char *name) {
		if (name[0] < '0' || name[0] > '9')
			return false;
		char text[kStatBytes + 1];
		// A process gone since the listing has no stat text: no match.
		return read_stat(dir, name, text) && match(leading_number(name), text);
	});
	close(dir);
	return 0;
}

// The name occurs anywhere in the first 128 bytes of a process's stat text.
// A zombie still has a stat file, so it counts as running.
int scan_proc(const char *name, bool quiet)
{
	ProcQuery query = {name, 0};
	if (find_pids_by_names(&query, 1) < 0) {
		say_errno("opendir");
		if (!quiet)
			say_line("can't read dir /proc");
		return -1;
	}
	return query.pid;
}

} // namespace

int read_stat_text(int fd, char *text)
{
	const ssize_t n = read(fd, text, kStatBytes);
	text[n > 0 ? n : 0] = '\0';
	return n > 0 ? static_cast<int>(n) : 0;
}

int find_pid_by_name(const char *name)
{
	return scan_proc(name, false);
}

int find_pid_by_name_quiet(const char *name)
{
	return scan_proc(name, true);
}

void index_names(NameIndex *index, ProcQuery *queries, int count)
{
	memset(index, 0, sizeof *index);
	index->queries = queries;
	index->count = count;
	for (int i = 0; i < count && i < kIndexedQueries; ++i) {
		const unsigned char first = static_cast<unsigned char>(queries[i].name[0]);
		const uint8_t bit = static_cast<uint8_t>(1u << i);
		if (first == '\0')
			index->empty |= bit;
		else
			index->first[first] |= bit;
	}
}

int match_stat_text(const NameIndex *index, const char *text, int pid)
{
	ProcQuery *q = index->queries;
	const int indexed = index->count < kIndexedQueries ? index->count : kIndexedQueries;
	int answered = 0;
	const auto answer = [&](int i) {
		if (q[i].pid == 0) {
			q[i].pid = pid;
			++answered;
		}
	};
	// An empty name occurs in every text.
	for (int i = 0; index->empty != 0 && i < indexed; ++i)
		if ((index->empty & (1u << i)) != 0)
			answer(i);
	for (const char *p = text; *p != '\0'; ++p) {
		const unsigned begins = index->first[static_cast<unsigned char>(*p)];
		if (begins == 0)
			continue;
		for (int i = 0; i < indexed; ++i) {
			if ((begins & (1u << i)) == 0 || q[i].pid != 0)
				continue;
			const char *a = p + 1;
			const char *b = q[i].name + 1;
			while (*b != '\0' && *a == *b) {
				++a;
				++b;
			}
			if (*b == '\0')
				answer(i);
		}
	}
	for (int i = kIndexedQueries; i < index->count; ++i)
		if (q[i].pid == 0 && strstr(text, q[i].name) != nullptr)
			answer(i);
	return answered;
}

int find_pids_by_names(ProcQuery *queries, int count)
{
	for (int i = 0; i < count; ++i)
		queries[i].pid = 0;
	if (count <= 0)
		return 0;
	NameIndex index;
	index_names(&index, queries, count);
	int unanswered = count;
	return walk_proc([&](int pid, const char *text) {
		unanswered -= match_stat_text(&index, text, pid);
		return unanswered == 0;
	});
}

int copy_between(char *dest, const char *text, char open, char close, int limit)
{
	const char *p = strchr(text, open);
	if (p == nullptr || open == '\0')
		return -1;
	++p;
	int n = 0;
	while (n < limit && p[n] != '\0' && p[n] != close) {
		dest[n] = p[n];
		++n;
	}
	dest[n] = '\0';
	return n;
}

int get_name_by_pid(int pid, char *name)
{
	char path[32];

	snprintf(path, sizeof path, "/proc/%d", pid);
	const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
	if (dir < 0) {
		say_errno("opendir");
		say("process pid = %d not exist\n", pid);
		return -1;
	}
	close(dir);

	snprintf(path, sizeof path, "/proc/%d/stat", pid);
	const int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		say_errno("fopen");
		say("can't open file : %s\n", path);
		return -1;
	}
	// One line of at most 63 characters, as fgets into a 64-byte buffer.
	char line[64];
	const ssize_t n = read(fd, line, sizeof line - 1);
	if (n <= 0) {
		say_errno("fgets");
		say("read file : %s failed\n", path);
		close(fd);
		return -1;
	}
	line[n] = '\0';
	char *nl = strchr(line, '\n');
	if (nl != nullptr)
		nl[1] = '\0';
	const int copied = copy_between(name, line, '(', ')', 64);
	close(fd);
	return copied > 0 ? 0 : -1;
}

int get_pid(int mode, int *pid, char *name)
{
	switch (mode) {
	case 0:
		*pid = find_pid_by_name(name);
		return *pid == 0 ? -1 : 0;
	case 1:
		return get_name_by_pid(*pid, name);
	default:
		return -1;
	}
}
