#!/bin/bash
# The vendor preset as an integrator uses it, with Debian's glibc cross
# compiler standing in for a camera SDK: a prefix, a sysroot laid out as an
# SDK's, and the SDK's shared C library. The programs must be ARM and need
# nothing but the C library.
set -euo pipefail
cd "$(dirname "$0")/../.."
sysroot=build/vendor-sysroot
rm -rf build/vendor "$sysroot"
mkdir -p "$sysroot/usr"
ln -s /usr/arm-linux-gnueabihf/include "$sysroot/usr/include"
ln -s /usr/arm-linux-gnueabihf/lib "$sysroot/usr/lib"
ln -s usr/lib "$sysroot/lib"

cmake --preset vendor -DCROSS_PREFIX=/usr/bin/arm-linux-gnueabihf- -DCROSS_SYSROOT="$PWD/$sysroot" \
	-DAPPWARDEN_STATIC=OFF >/dev/null && cmake --build --preset vendor -j "$(nproc)" >/dev/null
fail=0
for p in appwarden regpeek; do
	f=build/vendor/$p
	if ! file "$f" | grep -q 'ELF 32-bit LSB.*ARM'; then
		echo "FAIL $p is not a 32-bit ARM program: $(file -b "$f")"; fail=1; continue
	fi
	needed=$(arm-linux-gnueabihf-readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
	if [[ $needed == "libc.so.6 " ]]; then echo "ok $p: ARM, needs $needed"; else
		echo "FAIL $p needs: $needed"; fail=1; fi
done
exit $fail
