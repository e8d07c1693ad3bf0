// Link-time seams of the daemon's unit-test build.
#pragma once

#include <string>
#include <vector>

namespace seams
{

// The n-th malloc or calloc made directly by daemon code from now on fails (1 is the
// next one); 0 lets every allocation through.
void fail_malloc_at(int n);

// Every heap allocation in this process, the C library's own included.
long heap_allocations();

// While recording, sleep() and usleep() return at once and are logged as
// "sleep N" / "usleep N".
void record_sleeps(bool on);
const std::vector<std::string> &sleeps();

// From now on the daemon's open of /proc/PID/stat fails as if the process
// had exited after the listing (0: none does).
void vanish_stat_of(int pid);

// How many /proc/PID/stat files the daemon's code has opened so far.
long stat_opens();

} // namespace seams
