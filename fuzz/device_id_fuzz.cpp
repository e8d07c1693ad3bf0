// The device id reader against the C library's "%*s %63s" scan of the whole
// file, on the inputs where the two must agree: no NUL byte (scanf stops
// there, a file does not). Only a second word that begins in the first
// 4 KiB counts, wherever it ends: the oracle wants an empty id for one that
// begins past them.
#include "appwarden.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace
{

constexpr size_t kBound = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const int fd = memfd_create("deviceid", 0);
	if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
	    lseek(fd, 0, SEEK_SET) != 0)
		abort();
	char got[64];
	memset(got, 0, sizeof got);
	const int len = read_device_id(fd, got);
	// A NUL byte in the file is a character of the word, as it is to fscanf
	// on a file; the id stays terminated within its 64 bytes.
	if (len < 0 || len > 63 || got[len] != '\0')
		abort();

	if (memchr(data, '\0', size) != nullptr)
		return 0;
	const std::string all(reinterpret_cast<const char *>(data), size);
	char want[64];
	memset(want, 0, sizeof want);
	int begin = -1;
	sscanf(all.c_str(), "%*s %n", &begin);
	if (begin >= 0 && begin < static_cast<int>(kBound))
		sscanf(all.c_str(), "%*s %63s", want);
	if (strcmp(got, want) != 0)
		abort();
	return 0;
}
