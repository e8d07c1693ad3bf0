// crowd N: N idle processes, for as long as this one lives.
//
// Forked, not executed: thousands of them cost little memory, and every one
// is a /proc entry that a scan has to step over. SIGTERM ends the lot.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	const long n = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
	if (n <= 0) {
		fputs("usage: crowd N\n", stderr);
		return 2;
	}
	// A group of their own, so that one kill reaches all of them.
	setpgid(0, 0);
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	sigprocmask(SIG_BLOCK, &term, nullptr);
	for (long i = 0; i < n; ++i) {
		const pid_t pid = fork();
		if (pid == 0) {
			signal(SIGTERM, SIG_DFL);
			sigprocmask(SIG_UNBLOCK, &term, nullptr);
			for (;;)
				pause();
		}
		if (pid < 0) {
			perror("crowd: fork");
			break;
		}
	}
	puts("ready");
	fflush(stdout);
	int sig = 0;
	sigwait(&term, &sig);
	signal(SIGTERM, SIG_IGN);
	kill(0, SIGTERM);
	return 0;
}
