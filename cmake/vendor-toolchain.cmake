# Cross build with the camera SDK's own compiler (uClibc, glibc or musl):
#   cmake --preset vendor -DCROSS_PREFIX=/opt/sdk/bin/arm-linux-uclibcgnueabi- \
#         -DCROSS_SYSROOT=/opt/sdk/sysroot && cmake --build --preset vendor
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CROSS_PREFIX "" CACHE STRING "Path and prefix of the SDK's tools, up to and including the last '-'")
set(CROSS_SYSROOT "" CACHE PATH "The SDK's sysroot; leave empty when the compiler knows its own")
if(NOT CROSS_PREFIX)
  message(FATAL_ERROR "set CROSS_PREFIX to the SDK's tool prefix, e.g. /opt/sdk/bin/arm-linux-uclibcgnueabi-")
endif()
# try_compile projects read this file again and need the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_PREFIX CROSS_SYSROOT)

set(CMAKE_C_COMPILER ${CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${CROSS_PREFIX}g++)
set(CMAKE_STRIP ${CROSS_PREFIX}strip CACHE FILEPATH "")

if(CROSS_SYSROOT)
  set(CMAKE_SYSROOT ${CROSS_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
