// The cost of finding a program in /proc: one lookup, one quiet supervision
// pass, a raw-syscall floor scan, and procps pgrep and busybox pidof as
// whole processes (so every figure is wall time). Run by scripts/bench inside the sandbox, whose private PID
// namespace holds exactly the number of processes asked for; the camera
// programs sit at the highest pids, so every scan walks the whole table.
#include "appwarden.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace
{

constexpr char kAbsent[] = "no-such-program";

struct Dirent64 {
	uint64_t d_ino;
	int64_t d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[1];
};

// The least a lookup can do: list /proc into one large buffer, then for each
// process openat its stat file relative to /proc, read 128 bytes, close.
int floor_scan(const char *name)
{
	alignas(8) static char buf[1 << 20];
	const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int found = 0;
	long n;
	while (found == 0 && (n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
		for (long off = 0; off < n && found == 0;) {
			const auto *d = reinterpret_cast<const Dirent64 *>(buf + off);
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
			char text[129];
			const ssize_t got = read(fd, text, 128);
			close(fd);
			text[got > 0 ? got : 0] = '\0';
			if (strstr(text, name) != nullptr)
				found = atoi(d->d_name);
		}
	}
	close(dir);
	return found;
}

void BM_Floor(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(floor_scan(kAbsent));
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Lookup(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(find_pid_by_name(kAbsent));
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The watch list built once, quietly; the programs are all running and the
// device id gate is open, so a pass looks up four programs and acts on none.
void BM_QuietPass(benchmark::State &state)
{
	static bool built = false;
	if (!built) {
		fflush(stdout);
		const int saved = dup(STDOUT_FILENO);
		const int null = open("/dev/null", O_WRONLY);
		dup2(null, STDOUT_FILENO);
		init_wdg_objs(watch_table);
		softwdg_watch(); // records the pids
		fflush(stdout);
		dup2(saved, STDOUT_FILENO);
		close(null);
		close(saved);
		built = true;
	}
	for (auto _ : state)
		softwdg_watch();
}
BENCHMARK(BM_QuietPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole process, started and waited for.
void run(const char *const argv[])
{
	pid_t pid;
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
	posix_spawn_file_actions_destroy(&fa);
	waitpid(pid, nullptr, 0);
}

// One tool run as a whole process per iteration.
void BM_Process(benchmark::State &state, std::vector<const char *> argv)
{
	argv.push_back(nullptr);
	for (auto _ : state)
		run(argv.data());
}
BENCHMARK_CAPTURE(BM_Process, Pgrep, std::vector<const char *>{"pgrep", "-x", kAbsent})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, PgrepStart, std::vector<const char *>{"pgrep", "-V"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, Pidof, std::vector<const char *>{"busybox", "pidof", kAbsent})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, PidofStart, std::vector<const char *>{"busybox", "true"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
