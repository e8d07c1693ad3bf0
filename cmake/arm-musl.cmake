# Static 32-bit ARM (armhf) build against musl, with Debian's musl-dev:armhf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-musleabihf-gcc)
# The musl wrapper compiles .cpp as C++ too; the programs include only C
# headers and link no C++ runtime.
set(CMAKE_CXX_COMPILER arm-linux-musleabihf-gcc)
set(CMAKE_STRIP arm-linux-gnueabihf-strip CACHE FILEPATH "")

# musl-dev ships no kernel headers: take linux/, asm/ and asm-generic/ alone
# from the armhf cross headers, so glibc's own headers stay out of the way.
set(_khdr ${CMAKE_BINARY_DIR}/kernel-headers)
file(MAKE_DIRECTORY ${_khdr})
foreach(_d linux asm asm-generic)
  if(NOT EXISTS ${_khdr}/${_d})
    # Not file(CREATE_LINK): that needs CMake 3.14.
    execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink /usr/arm-linux-gnueabihf/include/${_d} ${_khdr}/${_d})
  endif()
endforeach()
set(CMAKE_C_FLAGS_INIT "-isystem ${_khdr}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${_khdr}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(_qemu qemu-arm-static)
if(_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_qemu})
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
