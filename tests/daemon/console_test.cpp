// The console: lines that a stopped console does not take are dropped and
// counted, never waited for; the descriptors that programs inherit stay as
// they were handed over.
#include "appwarden.h"
#include "run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace
{

double now_s()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Everything readable on fd within a short while.
std::string drain(int fd)
{
	std::string got;
	char buf[4096];
	struct pollfd p = {fd, POLLIN, 0};
	while (poll(&p, 1, 200) == 1 && (p.revents & POLLIN) != 0) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			break;
		got.append(buf, static_cast<size_t>(n));
	}
	return got;
}

pid_t splicer;

// A console on standard output that stops taking lines, and starts again.
struct StoppedConsole {
	const char *what;
	// Makes descriptor 1 the console, stopped; returns the descriptor to
	// read it from.
	std::function<int()> stop;
	std::function<void()> resume;
	// What the console shows of the last line once it flows again.
	const char *then;
};

TEST(Console, AStoppedConsoleLosesLinesInsteadOfHoldingTheDaemon)
{
	const StoppedConsole consoles[] = {
	    {"a pipe that nobody reads",
	     [] {
		     int p[2];
		     if (pipe(p) != 0)
			     return -1;
		     dup2(p[1], 1);
		     close(p[1]);
		     // Full, through a description of the test's own.
		     const int filler = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK);
		     const std::string block(4096, 'x');
		     while (write(filler, block.data(), block.size()) > 0) {
		     }
		     close(filler);
		     return p[0];
	     },
	     [] {}, "appwarden: 3 console lines lost\nthree\n"},
	    {"a terminal stopped by XOFF",
	     [] {
		     const int master = posix_openpt(O_RDWR | O_NOCTTY);
		     if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
			     return -1;
		     const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
		     struct termios t;
		     tcgetattr(slave, &t);
		     cfmakeraw(&t);
		     tcsetattr(slave, TCSANOW, &t);
		     dup2(slave, 1);
		     close(slave);
		     tcflow(1, TCOOFF);
		     return master;
	     },
	     [] { tcflow(1, TCOON); }, "appwarden: 3 console lines lost\nthree\n"},
	    // A writer into the pipe that waits inside the kernel with the pipe's
	    // lock held, which no O_NONBLOCK gets past: a splice from a socket
	    // that has nothing to send.
	    {"a pipe whose lock another holds",
	     [] {
		     int p[2];
		     int idle[2];
		     if (pipe(p) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, idle) != 0)
			     return -1;
		     dup2(p[1], 1);
		     close(p[1]);
		     splicer = fork();
		     if (splicer == 0) {
			     splice(idle[0], nullptr, 1, nullptr, 4096, 0);
			     _exit(0);
		     }
		     usleep(100000);
		     return p[0];
	     },
	     [] {
		     kill(splicer, SIGKILL);
		     waitpid(splicer, nullptr, 0);
	     },
	     // Held back by the relay, not lost: they came out when the lock was free.
	     "three\n"},
	};
	for (const StoppedConsole &c : consoles) {
		RunResult r = run_in_child([&] {
			const int reader = c.stop();
			if (reader < 0)
				return 1;
			// A write that waits would hold the test for ever: SIGALRM ends it.
			alarm(10);
			console_init();
			const double began = now_s();
			say("one\n");
			say_line("two");
			say_from_handler("signal SIGTERM. \n", 17);
			const double took = now_s() - began;
			// What the programs inherit is as it was: blocking.
			const bool still_blocking = (fcntl(1, F_GETFL) & O_NONBLOCK) == 0;
			// What goes through the relay, a moment later.
			usleep(200000);
			c.resume();
			drain(reader);
			say("three\n");
			console_close();
			fprintf(stderr, "took %s; inherited %s; read [%s]\n", took < 0.5 ? "no time" : "long",
			        still_blocking ? "blocking" : "non-blocking", drain(reader).c_str());
			return 0;
		});
		EXPECT_EQ(r.err, "took no time; inherited blocking; read [" + std::string(c.then) + "]\n") << c.what;
	}
}

TEST(Console, LinesAsFormattedOnTheirStreams)
{
	RunResult r = run_in_child([] {
		console_init();
		say("in %s, cmd = %s \n", "runapp", "/x &");
		say("no newline");
		say_line("");
		errno = ENOENT;
		say_errno("opendir");
		say_err("%s\n", std::string(400, 'y').c_str());
		return 0;
	});
	EXPECT_EQ(r.out, "in runapp, cmd = /x & \nno newline\n");
	// A line longer than the buffer is cut, and still ends its line.
	EXPECT_EQ(r.err, "opendir: No such file or directory\n" + std::string(318, 'y') + "\n");
}

// Standard output and error on one pipe (2>&1 into a logger) keep the order
// in which the lines were written, through the relay too.
TEST(Console, OnePipeForBothStreamsKeepsTheirOrder)
{
	RunResult r = run_in_child([] {
		int p[2];
		if (pipe(p) != 0)
			return 1;
		const int saved_err = dup(2);
		dup2(p[1], 1);
		dup2(p[1], 2);
		close(p[1]);
		console_init();
		for (int i = 0; i < 3; ++i) {
			say_err("E%d\n", i);
			say("O%d\n", i);
		}
		console_close();
		close(1);
		close(2);
		const std::string got = drain(p[0]);
		dprintf(saved_err, "[%s]", got.c_str());
		return 0;
	});
	EXPECT_EQ(r.err, "[E0\nO0\nE1\nO1\nE2\nO2\n]");
}

} // namespace
