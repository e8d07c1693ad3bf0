#!/bin/sh
# An install into a root filesystem, as an integrator makes it: with DESTDIR
# and the usual /usr prefix the programs land in /usr/sbin and /usr/bin (the
# camera check beside the daemon) and the init script in /etc/init.d; the
# programs component leaves the init script out; the manual pages come only
# with the man component. Both programs carry the file VERSION's version
# where appwarden-check reads it.
#   check-install.sh BUILD_DIR SCRATCH_DIR
set -u
build=$1 scratch=$2
fail=0
check() { # what expected actual
	if [ "$2" = "$3" ]; then echo "ok $1"; else echo "FAIL $1: expected [$2] got [$3]"; fail=1; fi
}
listing() { (cd "$1" && find . -type f | LC_ALL=C sort | tr '\n' ' '); }

rm -rf "$scratch" && mkdir -p "$scratch"
DESTDIR=$scratch/all cmake --install "$build" --prefix /usr >/dev/null || fail=1
check "whole install" "./etc/init.d/S95appwarden ./usr/bin/regpeek ./usr/sbin/appwarden ./usr/sbin/appwarden-check " "$(listing "$scratch/all")"
[ -x "$scratch/all/etc/init.d/S95appwarden" ] && echo "ok init script executable" || { echo "FAIL init script not executable"; fail=1; }
[ -x "$scratch/all/usr/sbin/appwarden-check" ] && echo "ok camera check executable" || { echo "FAIL camera check not executable"; fail=1; }

DESTDIR=$scratch/programs cmake --install "$build" --prefix /usr --component programs >/dev/null || fail=1
check "programs component" "./usr/bin/regpeek ./usr/sbin/appwarden ./usr/sbin/appwarden-check " "$(listing "$scratch/programs")"

DESTDIR=$scratch/man cmake --install "$build" --prefix /usr --component man >/dev/null || fail=1
check "man component" "./usr/share/man/man8/appwarden-check.8 ./usr/share/man/man8/appwarden.8 ./usr/share/man/man8/regpeek.8 " \
	"$(listing "$scratch/man")"

# The marker and version that appwarden-check looks for, in each file.
version=$(cat "$(dirname "$0")/../../VERSION")
for p in sbin/appwarden bin/regpeek; do
	name=${p#*/}
	found=$(tr -c ' -~' '\n' <"$scratch/programs/usr/$p" | grep -o "@(#)$name .*" | head -n 1)
	check "$name carries its version" "@(#)$name $version" "$found"
done

# Into a rootfs directory named by the prefix alone: still not /usr/etc.
cmake --install "$build" --prefix "$scratch/rootfs/usr" >/dev/null || fail=1
check "rootfs prefix" "./etc/init.d/S95appwarden ./usr/bin/regpeek ./usr/sbin/appwarden ./usr/sbin/appwarden-check " "$(listing "$scratch/rootfs")"
exit $fail
