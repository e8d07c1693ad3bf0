# Static ARMv5TE (ARM926EJ-S class, no VFP) build against uClibc-ng, the
# camera's own C library, with Debian's arm-linux-gnueabi compiler and the
# sysroot that scripts/prepare-uclibc builds.
#   APPWARDEN_UCLIBC_CACHE  where that script keeps it (default /var/cache/appwarden-uclibc)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

if(DEFINED ENV{APPWARDEN_UCLIBC_CACHE})
  set(_cache $ENV{APPWARDEN_UCLIBC_CACHE})
else()
  set(_cache /var/cache/appwarden-uclibc)
endif()
set(UCLIBC_SYSROOT ${_cache}/sysroot CACHE PATH "uClibc-ng sysroot made by scripts/prepare-uclibc")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UCLIBC_SYSROOT)
if(NOT EXISTS ${UCLIBC_SYSROOT}/usr/lib/libc.a)
  message(FATAL_ERROR "no uClibc-ng sysroot at ${UCLIBC_SYSROOT}: run scripts/prepare-uclibc first")
endif()

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_STRIP arm-linux-gnueabi-strip CACHE FILEPATH "")

# Debian's cross gcc is built for glibc: --sysroot alone still finds glibc's
# headers and start-up files. Shut out every default and name each piece.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include OUTPUT_VARIABLE _gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE _libgcc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gcc_lib ${_libgcc} DIRECTORY)

set(_cpu "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft -marm")
set(_inc "-nostdinc -isystem ${UCLIBC_SYSROOT}/usr/include -isystem ${_gcc_include}")
set(CMAKE_C_FLAGS_INIT "${_cpu} ${_inc} -fno-pie")
set(CMAKE_CXX_FLAGS_INIT "${_cpu} ${_inc} -nostdinc++ -fno-pie")

# Static and not position-independent (Debian's gcc defaults to PIE).
# libgcc_eh: the library's signal-return code refers to the ARM unwinding
# personality routines.
set(_lib ${UCLIBC_SYSROOT}/usr/lib)
set(_link "<CMAKE_C_COMPILER> <FLAGS> <CMAKE_C_LINK_FLAGS> <LINK_FLAGS> -static -no-pie -nostdlib \
${_lib}/crt1.o ${_lib}/crti.o ${_gcc_lib}/crtbeginT.o <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
-Wl,--start-group ${_lib}/libc.a ${_libgcc} ${_gcc_lib}/libgcc_eh.a -Wl,--end-group \
${_gcc_lib}/crtend.o ${_lib}/crtn.o")
set(CMAKE_C_LINK_EXECUTABLE "${_link}")
set(CMAKE_CXX_LINK_EXECUTABLE "${_link}")

find_program(_qemu qemu-arm-static)
if(_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_qemu} -cpu arm926)
endif()

set(CMAKE_FIND_ROOT_PATH ${UCLIBC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
