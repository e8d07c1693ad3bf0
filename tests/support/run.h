// Runs a program and captures what it printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RunResult {
	int status = -1; // exit status, or 128 + signal
	std::string out;
	std::string err;
};

RunResult run_program(const std::vector<std::string> &argv);

// Runs fn in a forked child with its stdout and stderr captured; the child's
// exit status is fn's result. The daemon's statics are process-wide, so each
// scenario gets a fresh copy of them this way.
RunResult run_in_child(const std::function<int()> &fn);
