#!/bin/sh
# The shipped programs' sources are C++11 without compiler extensions, for
# camera SDKs whose GCC is 4.8 to 6. Each compiler named builds both programs
# through the Makefile, with its flags (-std=c++11 -pedantic-errors, the
# warnings as errors, the embedded profile), at -O0, where nothing is folded
# away, and its C driver links them without the C++ runtime: a constant
# odr-used without a definition outside its class, or a call into libstdc++,
# fails the link. Among them the oldest GCC and Clang of Debian 12, which
# are nearer an SDK's than the current ones.
#   check-cxx11.sh SOURCE_DIR OUT_DIR CXX:CC...
set -u
src=$1 out=$2
shift 2
fail=0
for pair in "$@"; do
	cxx=${pair%%:*} cc=${pair#*:}
	name=$(basename "$cxx")
	if ! command -v "$cxx" >/dev/null || ! command -v "$cc" >/dev/null; then
		echo "FAIL $name: $cxx or $cc is not installed (scripts/install-deps oldcc)"
		fail=1
		continue
	fi
	dir=$out/$name
	rm -rf "$dir"
	if log=$(make -C "$src" -j 2 O="$dir" CXX="$cxx" CC="$cc" OPTFLAGS=-O0 STATIC=0 2>&1); then
		echo "ok $name: appwarden and regpeek, C++11 at -O0, linked by $(basename "$cc") alone"
	else
		printf '%s\n' "$log"
		echo "FAIL $name"
		fail=1
	fi
done
exit $fail
