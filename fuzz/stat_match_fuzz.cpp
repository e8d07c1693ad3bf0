// The stat-text match of the /proc scans: the first 128 bytes of a stat
// file, terminated, searched for a name. Oracle: std::string over the same
// bytes. The first byte gives the name's length, then the name, then the
// file's content.
#include "appwarden.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const size_t name_len = data[0] % 16;
	if (size < 1 + name_len)
		return 0;
	const std::string name_bytes(reinterpret_cast<const char *>(data + 1), name_len);
	const char *name = name_bytes.c_str();
	const uint8_t *content = data + 1 + name_len;
	const size_t content_len = size - 1 - name_len;

	static const int fd = memfd_create("stat", 0);
	if (ftruncate(fd, 0) != 0 || pwrite(fd, content, content_len, 0) != static_cast<ssize_t>(content_len) ||
	    lseek(fd, 0, SEEK_SET) != 0)
		abort();
	char text[129];
	memset(text, 'U', sizeof text);
	const int n = read_stat_text(fd, text);

	const size_t want_n = content_len < 128 ? content_len : 128;
	if (n != static_cast<int>(want_n) || text[n] != '\0' || memcmp(text, content, want_n) != 0)
		abort();
	const std::string visible = std::string(reinterpret_cast<const char *>(content), want_n).c_str();
	if ((strstr(text, name) != nullptr) != (visible.find(name) != std::string::npos))
		abort();
	return 0;
}
