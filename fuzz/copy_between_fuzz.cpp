// copy_between against the same rule over std::string: the characters after
// the first `open`, up to `close`, the end of the text or `limit` of them;
// -1 and the destination untouched when there is no `open` (or it is NUL).
// The first three bytes choose open, close and limit; the rest is the text.
#include "appwarden.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	const char open = static_cast<char>(data[0]);
	const char close = static_cast<char>(data[1]);
	const int limit = data[2] % 80;
	const std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
	const std::string visible = text.c_str(); // what a C string shows

	char dest[81];
	memset(dest, 'U', sizeof dest);
	const int got = copy_between(dest, text.c_str(), open, close, limit);

	const size_t at = visible.find(open);
	if (open == '\0' || at == std::string::npos) {
		for (char c : dest)
			if (c != 'U' || got != -1)
				abort();
		return 0;
	}
	std::string want = visible.substr(at + 1);
	want = want.substr(0, want.find(close));
	want = want.substr(0, static_cast<size_t>(limit));
	if (got != static_cast<int>(want.size()) || memcmp(dest, want.c_str(), want.size() + 1) != 0)
		abort();
	return 0;
}
