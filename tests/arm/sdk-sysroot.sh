#!/bin/sh
# A sysroot laid out as a camera SDK's (usr/include, usr/lib, lib -> usr/lib),
# made of one of Debian's cross C libraries, for the builds that stand a
# Debian cross compiler in for an SDK.
#   sdk-sysroot.sh TRIPLET DIR    (e.g. arm-linux-gnueabi build/sdk-sysroot)
set -eu
rm -rf "$2"
mkdir -p "$2/usr"
ln -s "/usr/$1/include" "$2/usr/include"
ln -s "/usr/$1/lib" "$2/usr/lib"
ln -s usr/lib "$2/lib"
