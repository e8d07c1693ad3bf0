// The stat-text read and match of the /proc scans: the first 128 bytes of a
// stat file, terminated, searched for up to three names at once through the
// first-byte index. Oracle: std::string over the same bytes, one find per
// name. The first byte gives the number of names, then each name is a length
// byte and its bytes, then comes the file's content.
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
	const int names = 1 + data[0] % 3;
	size_t at = 1;
	std::string name_bytes[3];
	for (int i = 0; i < names; ++i) {
		if (at >= size)
			return 0;
		const size_t len = data[at++] % 16;
		if (size - at < len)
			return 0;
		// A name ends at its first NUL, as a C string does.
		name_bytes[i] = std::string(reinterpret_cast<const char *>(data + at), len).c_str();
		at += len;
	}
	const uint8_t *content = data + at;
	const size_t content_len = size - at;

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

	ProcQuery queries[3];
	for (int i = 0; i < names; ++i)
		queries[i] = {name_bytes[i].c_str(), 0};
	NameIndex index;
	index_names(&index, queries, names);
	bool present[3];
	int found = 0;
	for (int i = 0; i < names; ++i) {
		present[i] = visible.find(name_bytes[i]) != std::string::npos;
		found += present[i] ? 1 : 0;
	}
	if (match_stat_text(&index, text, 42) != found)
		abort();
	for (int i = 0; i < names; ++i)
		if ((queries[i].pid == 42) != present[i])
			abort();
	return 0;
}
