// Link-time seams of the daemon's unit-test build.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace seams
{

// The n-th malloc or calloc made directly by daemon code from now on fails (1 is the
// next one); 0 lets every allocation through.
void fail_malloc_at(int n);

// Every heap allocation in this process, the C library's own included.
long heap_allocations();

// While recording, the daemon's pauses (nanosleep, and sleep() and usleep()
// should it call them) return at once and are logged as "sleep N" for whole
// seconds, else "usleep N".
void record_sleeps(bool on);
const std::vector<std::string> &sleeps();

// While recording, a signal may cut pauses short at half their time: a stop
// signal (it sets quit_flag) the first pause, or another signal every other
// pause from the first, which is each pause once where each cut one is
// resumed. A cut pause is logged with " cut"; a resumed rest follows as a
// pause of its own.
enum class Interruption { none, stop_in_first, other_in_each };
void interrupt_sleeps(Interruption how);

// From now on the daemon's open of /proc/PID/stat fails as if the process
// had exited after the listing (0: none does).
void vanish_stat_of(int pid);

// How many /proc/PID/stat files the daemon's code has opened so far.
long stat_opens();

// Once, just before the daemon's next openat of exactly this path, runs
// move: a neighbour's move in a race that no timing wins reliably.
void before_openat(const std::string &path, const std::function<void()> &move);

} // namespace seams
