// passcost: what one quiet supervision pass costs on the emulated camera SoC,
// in executed instructions, against the floor scan measured the same way.
//
// Run under qemu's -icount shift=0: the guest's monotonic clock then moves on
// one nanosecond per executed instruction while the core is busy, so a timed
// stretch of work that never waits is its instruction count, kernel and user
// together. Neither a pass nor the floor scan waits for anything.
//
//   passcost [ROUNDS]
//
// Prints one line: "@@ cost procs=N rounds=R floor=F pass=P feed=W", the
// medians over the rounds of each, in instructions, with the cost of reading
// the clock taken off. Run with the camera programs at the highest pids, so
// that the pass walks the whole process table as the floor scan does.
#include "bench_support.h"

#include <sched.h>
#include <time.h>

namespace
{

constexpr int kMaxRounds = 101;

long now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

// Sorts in place; the rounds are few.
long median(long *v, int n)
{
	for (int i = 1; i < n; ++i)
		for (int j = i; j > 0 && v[j - 1] > v[j]; --j) {
			const long t = v[j];
			v[j] = v[j - 1];
			v[j - 1] = t;
		}
	return v[n / 2];
}

long empty[kMaxRounds], floor_cost[kMaxRounds], pass_cost[kMaxRounds], feed_cost[kMaxRounds];

} // namespace

int main(int argc, char **argv)
{
	int rounds = argc > 1 ? atoi(argv[1]) : 31;
	if (rounds < 1 || rounds > kMaxRounds)
		rounds = 31;

	// Nothing else in the image may cut into a timed stretch: a camera
	// program's poll would be counted as the pass's.
	struct sched_param sp;
	sp.sched_priority = 1;
	sched_setscheduler(0, SCHED_FIFO, &sp);

	build_watch_list_quietly();
	int procs = 0;
	floor_scan(kAbsent, &procs);

	for (int r = 0; r < rounds; ++r) {
		const long t0 = now_ns();
		const long t1 = now_ns();
		floor_scan(kAbsent);
		const long t2 = now_ns();
		softwdg_watch();
		const long t3 = now_ns();
		feed_watchdog();
		const long t4 = now_ns();
		empty[r] = t1 - t0;
		floor_cost[r] = t2 - t1;
		pass_cost[r] = t3 - t2;
		feed_cost[r] = t4 - t3;
	}
	const long clock = median(empty, rounds);
	printf("@@ cost procs=%d rounds=%d floor=%ld pass=%ld feed=%ld\n", procs, rounds,
	       median(floor_cost, rounds) - clock, median(pass_cost, rounds) - clock,
	       median(feed_cost, rounds) - clock);
	return 0;
}
