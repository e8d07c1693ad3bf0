#!/bin/bash
# The programs that go onto the camera (stripped) must follow from the
# compiler, its flags, the C library and the sources alone: not from the
# build system, the build directory's path or the time of the build.
# - Each static ARM preset (armv5-uclibc, arm) is built twice, in two
#   directories of different paths, a second apart: the same bytes.
# - make, given the flags that the armv5-uclibc toolchain file adds, builds
#   that preset's bytes, and `make install-strip` makes the root filesystem
#   that `cmake --install --strip` makes (the programs alone, the manual
#   pages alone, likewise); make and the vendor preset agree
#   with Debian's armel compiler standing in for an SDK (static glibc).
# - No static link took anything from the C++ runtime: its map names
#   neither libstdc++ nor libsupc++. make's shared link (STATIC=0) needs the
#   C library alone, even from a linker that records every library it is given.
# Prints the size and sha256 of every stripped program it compared.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Each build compiles for real: from a compiler cache, the second build
# would get the first one's objects, and the same bytes would prove nothing.
export CCACHE_DISABLE=1
out=$PWD/build/byte-identical
# The second trees: another path, of another length.
far=$(mktemp -d /tmp/appwarden-second-tree.XXXXXX)
trap 'rm -rf "$far"' EXIT
rm -rf "$out" && mkdir -p "$out"
jobs=$(nproc)
fail=0
bad() { echo "FAIL $*"; fail=1; }

cmake_build() { # PRESET DIR [CMAKE ARGUMENT...]
	local preset=$1 dir=$2
	shift 2
	cmake --preset "$preset" -B "$dir" -DBUILD_TESTING=OFF --no-warn-unused-cli "$@" >/dev/null
	cmake --build "$dir" -j "$jobs" --target appwarden regpeek >/dev/null
}
cache() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
strip_into() { # STRIP BUILD_DIR NAME: the stripped programs, under $out/stripped/NAME
	mkdir -p "$out/stripped/$3"
	for p in appwarden regpeek; do "$1" -o "$out/stripped/$3/$p" "$2/$p"; done
}
same() { # WHAT NAME_A NAME_B
	local p a b
	for p in appwarden regpeek; do
		a=$out/stripped/$2/$p b=$out/stripped/$3/$p
		if cmp -s "$a" "$b"; then
			echo "ok $1: $p, $(stat -c %s "$a") B, sha256 $(sha256sum <"$a" | cut -c1-64)"
		else
			bad "$1: $p differs ($2 $(stat -c %s "$a") B, $3 $(stat -c %s "$b") B)"
		fi
	done
}
no_cxx_runtime() { # MAP...
	local map
	for map; do
		if ! grep -q 'libc\.a' "$map"; then
			bad "$map names no libc.a: not the map of a static link"
		elif grep -qE 'lib(std|sup)c\+\+' "$map"; then
			bad "$map: $(grep -m1 -E 'lib(std|sup)c\+\+' "$map")"
		else
			echo "ok ${map#"$out"/}: nothing from libstdc++ or libsupc++"
		fi
	done
}
tree() { (cd "$1" && find . -printf '%y %m %p\n' | sort); }

echo "--- armv5-uclibc and arm, each in two trees, a second apart"
cmake_build armv5-uclibc "$out/armv5-uclibc"
cmake_build arm "$out/arm"
sleep 1
cmake_build armv5-uclibc "$far/armv5-uclibc"
cmake_build arm "$far/arm"
for preset in armv5-uclibc arm; do
	strip=$(cache "$out/$preset" CMAKE_STRIP)
	strip_into "$strip" "$out/$preset" "$preset"
	strip_into "$strip" "$far/$preset" "$preset-second"
	same "$preset in two trees" "$preset" "$preset-second"
done

echo "--- armv5-uclibc: make with the toolchain file's flags"
sysroot=$(cache "$out/armv5-uclibc" UCLIBC_SYSROOT)
lib=$sysroot/usr/lib
libgcc=$(arm-linux-gnueabi-gcc -print-libgcc-file-name)
gcclib=$(dirname "$libgcc")
flags="-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft -marm -nostdinc -isystem $sysroot/usr/include"
flags+=" -isystem $(arm-linux-gnueabi-gcc -print-file-name=include) -fno-pie"
make_armv5=(make O="$out/armv5-uclibc-make" CROSS_COMPILE=arm-linux-gnueabi- CFLAGS="$flags" CXXFLAGS="$flags -nostdinc++"
	LDFLAGS="-no-pie -nostdlib $lib/crt1.o $lib/crti.o $gcclib/crtbeginT.o"
	LDLIBS="-Wl,--start-group $lib/libc.a $libgcc $gcclib/libgcc_eh.a -Wl,--end-group $gcclib/crtend.o $lib/crtn.o")
"${make_armv5[@]}" -j "$jobs" >/dev/null
strip_into arm-linux-gnueabi-strip "$out/armv5-uclibc-make" armv5-uclibc-make
same "armv5-uclibc, make and CMake" armv5-uclibc armv5-uclibc-make

same_tree() { # WHAT CMAKE_TREE MAKE_TREE
	if diff <(tree "$2") <(tree "$3") && diff -r "$2" "$3"; then
		echo "ok $1: the same files, modes and bytes: $(cd "$3" && find . -type f | sort | tr '\n' ' ')"
	else
		bad "$1 differ (above)"
	fi
}
DESTDIR=$out/rootfs-cmake cmake --install "$out/armv5-uclibc" --prefix /usr --strip >/dev/null
"${make_armv5[@]}" install-strip DESTDIR="$out/rootfs-make" PREFIX=/usr >/dev/null
same_tree "make install-strip and cmake --install --strip" "$out/rootfs-cmake" "$out/rootfs-make"
DESTDIR=$out/programs-cmake cmake --install "$out/armv5-uclibc" --prefix /usr --strip --component programs >/dev/null
"${make_armv5[@]}" install-programs-strip DESTDIR="$out/programs-make" PREFIX=/usr >/dev/null
same_tree "make install-programs-strip and the programs component" "$out/programs-cmake" "$out/programs-make"
DESTDIR=$out/man-cmake cmake --install "$out/armv5-uclibc" --prefix /usr --component man >/dev/null
"${make_armv5[@]}" install-man DESTDIR="$out/man-make" PREFIX=/usr >/dev/null
same_tree "make install-man and the man component" "$out/man-cmake" "$out/man-make"

echo "--- vendor: Debian's armel compiler as the SDK, make and CMake"
sdk=$out/sdk-sysroot
tests/arm/sdk-sysroot.sh arm-linux-gnueabi "$sdk"
core="-march=armv5te -mfloat-abi=soft"
cmake_build vendor "$out/vendor" -DCROSS_PREFIX=/usr/bin/arm-linux-gnueabi- -DCROSS_SYSROOT="$sdk" \
	-DCMAKE_C_FLAGS="$core" -DCMAKE_CXX_FLAGS="$core"
make -j "$jobs" O="$out/vendor-make" CROSS_COMPILE=/usr/bin/arm-linux-gnueabi- SYSROOT="$sdk" \
	CFLAGS="$core" CXXFLAGS="$core" >/dev/null
strip_into arm-linux-gnueabi-strip "$out/vendor" vendor
strip_into arm-linux-gnueabi-strip "$out/vendor-make" vendor-make
same "vendor (armel, static glibc), make and CMake" vendor vendor-make

echo "--- make STATIC=0: Debian's armhf compiler, shared glibc, a linker that records every library"
hf=$out/sdk-armhf-sysroot
tests/arm/sdk-sysroot.sh arm-linux-gnueabihf "$hf"
make -j "$jobs" O="$out/vendor-shared-make" CROSS_COMPILE=/usr/bin/arm-linux-gnueabihf- SYSROOT="$hf" STATIC=0 \
	LDFLAGS=-Wl,--no-as-needed >/dev/null
for p in appwarden regpeek; do
	needed=$(arm-linux-gnueabihf-readelf -d "$out/vendor-shared-make/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
	if [[ $needed == "libc.so.6 " ]]; then echo "ok $p, make STATIC=0: needs $needed"; else bad "$p, make STATIC=0, needs: $needed"; fi
done

echo "--- the static links' maps"
no_cxx_runtime "$out"/{armv5-uclibc,armv5-uclibc-make,arm,vendor,vendor-make}/{appwarden,regpeek}.map
exit $fail
