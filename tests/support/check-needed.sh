#!/bin/sh
# Each shipped host binary needs the C library alone: no C++ runtime.
fail=0
for bin in "$@"; do
	needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
	echo "$(basename "$bin"): NEEDED $needed"
	for lib in $needed; do
		case $lib in libc.so.*) ;; *) echo "FAIL $(basename "$bin") needs $lib"; fail=1 ;; esac
	done
done
exit $fail
