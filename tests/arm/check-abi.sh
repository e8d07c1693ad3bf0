#!/bin/sh
# The ARM build's attributes: every program is static, built for the CPU
# architecture ARCH (as readelf -A names it) and passes no argument in VFP
# registers, so that it runs on a core without an FPU.
#   check-abi.sh ARCH PROGRAM...
set -u
arch=$1
shift
fail=0
for bin in "$@"; do
	name=$(basename "$bin")
	attrs=$(readelf -A "$bin")
	got=$(printf '%s\n' "$attrs" | sed -n 's/^ *Tag_CPU_arch: //p')
	if [ "$got" = "$arch" ]; then echo "ok $name: Tag_CPU_arch $got"; else echo "FAIL $name: Tag_CPU_arch [$got], expected [$arch]"; fail=1; fi
	if printf '%s\n' "$attrs" | grep -q 'Tag_ABI_VFP_args: VFP registers'; then
		echo "FAIL $name: passes arguments in VFP registers"; fail=1
	else
		echo "ok $name: no VFP argument passing"
	fi
	if readelf -lW "$bin" | grep -q 'INTERP'; then echo "FAIL $name: not static"; fail=1; else echo "ok $name: static"; fi
done
exit $fail
