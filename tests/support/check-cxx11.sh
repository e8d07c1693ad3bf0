#!/bin/sh
# The shipped programs' sources are C++11 without compiler extensions, for
# camera SDKs whose GCC is 4.8 to 6: each compiler named compiles each source
# with -std=c++11 -pedantic-errors and the project's warnings as errors.
#   check-cxx11.sh "COMPILER..." INCLUDE_DIR... -- SOURCE...
set -u
compilers=$1
shift
includes=''
while [ "$1" != -- ]; do includes="$includes -I$1"; shift; done
shift
fail=0
for cxx in $compilers; do
	for src in "$@"; do
		# shellcheck disable=SC2086
		if $cxx -std=c++11 -pedantic-errors -Wall -Wextra -Werror -Wmissing-declarations -fno-exceptions -fno-rtti \
			$includes -fsyntax-only "$src"; then
			echo "ok $(basename "$cxx") $(basename "$src")"
		else
			echo "FAIL $(basename "$cxx") $(basename "$src")"
			fail=1
		fi
	done
done
exit $fail
