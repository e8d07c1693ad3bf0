/*
 * Runs a program or a function in a forked child and returns its exit status and both output
 * streams. Both entry points hand a callable to capture, which points descriptors 1 and 2 at
 * temporary files, waits, then reads them back; unlike a pipe, a file cannot fill up while the
 * parent waits.
 */
#include "run.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace
{

std::string slurp(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

template <typename Child> RunResult capture(Child child)
{
	char out_path[] = "/var/tmp/run-out.XXXXXX";
	char err_path[] = "/var/tmp/run-err.XXXXXX";
	const int out_fd = mkstemp(out_path);
	const int err_fd = mkstemp(err_path);
	// Text still buffered at the fork would be copied into the child and could end up in its
	// captured output.
	fflush(stdout);
	fflush(stderr);
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(out_fd, 1);
		dup2(err_fd, 2);
		// The daemon writes its lines straight to the descriptors: the
		// test's own printf must not wait in a buffer behind them.
		setvbuf(stdout, nullptr, _IONBF, 0);
		child();
		_exit(127);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	RunResult r;
	// A child killed by SIGKILL (9) gives 137.
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	r.out = slurp(out_path);
	r.err = slurp(err_path);
	close(out_fd);
	close(err_fd);
	unlink(out_path);
	unlink(err_path);
	return r;
}

} // namespace

RunResult run_program(const std::vector<std::string> &argv)
{
	return capture([&] {
		std::vector<char *> args;
		for (const auto &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
	});
}

RunResult run_in_child(const std::function<int()> &fn)
{
	return capture([&] {
		const int rc = fn();
		// _exit does not flush stdio, so output still buffered would be lost.
		fflush(stdout);
		fflush(stderr);
		_exit(rc);
	});
}
