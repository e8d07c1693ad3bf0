#!/bin/sh
# The ARM regpeek under user-mode emulation, in the cases that need no device.
set -u
bin=$1
fail=0
check() { # what expected actual
	if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; fail=1; else echo "ok $1"; fi
}
file "$bin" | grep -q 'ARM.*statically linked' || { echo "FAIL not a static ARM binary: $(file "$bin")"; fail=1; }

out=$(qemu-arm-static "$bin"); rc=$?
check "usage line" "usage: $bin <addr>. sample: $bin 0x2010" "$out"
check "usage status" 255 $rc

# The emulator passes the host's /dev through; this machine has no SSP device.
out=$(qemu-arm-static "$bin" 0x2010); rc=$?
check "missing device line" "Open /dev/ssp error!" "$out"
check "missing device status" 255 $rc
exit $fail
