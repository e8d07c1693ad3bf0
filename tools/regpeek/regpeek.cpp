// regpeek: read one SoC register through the SSP driver.
#include "strfunc.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The build passes the version from the file VERSION (Makefile, CMakeLists.txt).
#ifndef APPWARDEN_VERSION
#error "APPWARDEN_VERSION is not defined: build with make or CMake, which take it from VERSION"
#endif

namespace
{

// The version, read in the program's file without running it: the text
// after the marker (appwarden-check reads it so). Nothing prints it.
__attribute__((used)) const char kWhat[] = "@(#)regpeek " APPWARDEN_VERSION;

// The SSP driver's read request: a plain number, not an encoded one.
constexpr unsigned kSspReadRequest = 1;

// Wrapped rather than called through a pointer: the C libraries disagree on
// the type of ioctl's request argument.
int ssp_read(int fd, uint32_t *word)
{
	return ioctl(fd, kSspReadRequest, word);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		// argv[0] may be absent when started through execve with no argv.
		const char *self = argc > 0 && argv[0] != nullptr ? argv[0] : "regpeek";
		printf("usage: %s <addr>. sample: %s 0x2010\n", self, self);
		return -1;
	}

	// Not blocking: opening a FIFO planted there would wait for a writer.
	const int fd = open("/dev/ssp", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		puts("Open /dev/ssp error!");
		return -1;
	}
	// The read request carries no size: sent to anything but the SSP
	// driver's character device (a file, a FIFO, a link planted in /dev),
	// it would mean whatever that object makes of request 1, with a
	// one-word buffer behind it. Checked on what was opened.
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
		close(fd);
		fprintf(stderr, "regpeek: /dev/ssp is not a character device\n");
		return -1;
	}
	// The request itself on a blocking descriptor, as before.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

	uint32_t reg_addr = 0;
	if (StrToNumber(argv[1], &reg_addr) != 0) {
		close(fd);
		fprintf(stderr, "regpeek: invalid register address '%s'\n", argv[1]);
		return -1;
	}

	// The driver reads the address from the word and writes the value back
	// into it.
	uint32_t reg_value = reg_addr;
	if (ssp_read(fd, &reg_value) < 0) {
		perror("ioctl");
		close(fd);
		return -1;
	}

	printf("regpeek %#x = %#x\n", reg_addr, reg_value);
	close(fd);
	return 0;
}
