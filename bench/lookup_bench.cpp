// The cost of finding a program in /proc: one lookup, one quiet supervision
// pass, a raw-syscall floor scan, and procps pgrep and busybox pidof as
// whole processes (so every figure is wall time). Run by scripts/bench inside the sandbox, whose private PID
// namespace holds exactly the number of processes asked for; the camera
// programs sit at the highest pids, so every scan walks the whole table.
#include "bench_support.h"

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
		build_watch_list_quietly();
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
