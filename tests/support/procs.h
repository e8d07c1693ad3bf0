// Real processes under a chosen command name, for the lookup and pass tests
// (inside the sandbox's PID namespace).
#pragma once

#include <sys/types.h>

#include <string>

// Starts camsim under NAME and returns once /proc shows it by that name.
pid_t spawn_named(const std::string &name);

// Kills and reaps it.
void stop(pid_t pid);
