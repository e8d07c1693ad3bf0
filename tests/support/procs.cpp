/*
 * Gives tests a live process with a command name of their choice by running a copy of camsim from
 * /tmp, and ends it again with a kill and a wait.
 */
#include "procs.h"

#include "appwarden.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t spawn_named(const std::string &name)
{
	const std::string path = "/tmp/" + name;
	system(("cp " CAMSIM " " + path).c_str());
	const pid_t pid = fork();
	if (pid == 0) {
		execl(path.c_str(), name.c_str(), static_cast<char *>(nullptr));
		_exit(127);
	}
	// Until exec is done the child still carries the test's name.
	for (int i = 0; i < 200 && find_pid_by_name_quiet(("(" + name + ")").c_str()) != pid; ++i)
		usleep(10000);
	return pid;
}

void stop(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}
