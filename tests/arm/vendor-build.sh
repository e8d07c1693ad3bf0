#!/bin/bash
# The vendor preset linked against the SDK's shared C library, with Debian's
# armhf glibc cross compiler standing in for a camera SDK: a prefix, a
# sysroot laid out as an SDK's. The programs must be ARM and need nothing but
# the C library, even from a linker that records every library it is given
# (--no-as-needed; Debian's compiler passes --as-needed, an SDK's may not).
# The integrator guide's static build is run as written by tests/docs/guide-commands.
set -euo pipefail
cd "$(dirname "$0")/../.."
sysroot=build/vendor-shared-sysroot
rm -rf build/vendor-shared
tests/arm/sdk-sysroot.sh arm-linux-gnueabihf "$sysroot"

cmake --preset vendor -B build/vendor-shared -DCROSS_PREFIX=/usr/bin/arm-linux-gnueabihf- -DCROSS_SYSROOT="$PWD/$sysroot" \
	-DAPPWARDEN_STATIC=OFF -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-as-needed >/dev/null &&
	cmake --build build/vendor-shared -j "$(nproc)" >/dev/null
fail=0
for p in appwarden regpeek; do
	f=build/vendor-shared/$p
	if ! file "$f" | grep -q 'ELF 32-bit LSB.*ARM'; then
		echo "FAIL $p is not a 32-bit ARM program: $(file -b "$f")"; fail=1; continue
	fi
	needed=$(arm-linux-gnueabihf-readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
	if [[ $needed == "libc.so.6 " ]]; then echo "ok $p: ARM, needs $needed"; else
		echo "FAIL $p needs: $needed"; fail=1; fi
done
exit $fail
