# Host-only test support and tests. The programs need only a compiler and
# CMake; without the test packages they still build, and the tests are left out.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(UMOCKDEV QUIET IMPORTED_TARGET umockdev-1.0)
endif()
find_package(GTest QUIET)
# GTest::gtest_main: CMake 3.20 or newer, or GoogleTest's own CMake package.
if(NOT UMOCKDEV_FOUND OR NOT TARGET GTest::gtest_main)
  message(WARNING "The tests need CMake 3.20 or newer and Debian's pkg-config, libgtest-dev, libumockdev-dev "
                  "and umockdev (scripts/install-deps installs them); the programs are built, the tests skipped. "
                  "-DBUILD_TESTING=OFF silences this.")
  return()
endif()

# The readelf check belongs to the plain host build: sanitizers add runtimes.
if(NOT APPWARDEN_SANITIZE)
  add_test(NAME c_library_only COMMAND ${CMAKE_SOURCE_DIR}/tests/support/check-needed.sh
           $<TARGET_FILE:appwarden> $<TARGET_FILE:regpeek> $<TARGET_FILE:camsim>)
  set_tests_properties(c_library_only PROPERTIES LABELS "unit")
endif()

# C++11 for the shipped programs, built at -O0 and linked by the C driver
# alone: with this build's GCC, with the oldest GCC and Clang of Debian 12
# (the oldcc package group) and, where it is installed (the fuzz group), the
# current Clang.
set(_cxx11_compilers ${CMAKE_CXX_COMPILER}:${CMAKE_C_COMPILER} g++-11:gcc-11 clang++-13:clang-13)
find_program(CLANGXX clang++)
find_program(CLANG clang)
if(CLANGXX AND CLANG)
  list(APPEND _cxx11_compilers ${CLANGXX}:${CLANG})
endif()
add_test(NAME cxx11_shipped COMMAND ${CMAKE_SOURCE_DIR}/tests/support/check-cxx11.sh ${CMAKE_SOURCE_DIR}
         ${CMAKE_BINARY_DIR}/cxx11 ${_cxx11_compilers})
set_tests_properties(cxx11_shipped PROPERTIES LABELS "unit")

add_test(NAME install_layout COMMAND ${CMAKE_SOURCE_DIR}/tests/support/check-install.sh ${CMAKE_BINARY_DIR}
         ${CMAKE_BINARY_DIR}/install-check)
set_tests_properties(install_layout PROPERTIES LABELS "unit")

# Simulated devices. These preloads are never built with sanitizers: they are
# loaded into other programs.
add_executable(simdev sim/simdev.cpp)
target_link_libraries(simdev PRIVATE PkgConfig::UMOCKDEV)
add_library(wdgsim SHARED sim/wdgsim.cpp)
target_compile_options(wdgsim PRIVATE -fno-sanitize=all)
target_link_options(wdgsim PRIVATE -fno-sanitize=all)
target_link_libraries(wdgsim PRIVATE dl)
add_executable(crowd sim/crowd.cpp)
target_compile_options(crowd PRIVATE -fno-sanitize=all)
target_link_options(crowd PRIVATE -fno-sanitize=all)

set(SANITIZER_ENV "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1" "UBSAN_OPTIONS=print_stacktrace=1")

# regpeek: number parsing, and the real binary against the simulated SSP device.
add_executable(strfunc_test tests/regpeek/strfunc_test.cpp tools/regpeek/strfunc.cpp)
target_include_directories(strfunc_test PRIVATE tools/regpeek)
target_link_libraries(strfunc_test PRIVATE GTest::gtest_main)
add_test(NAME strfunc COMMAND strfunc_test)
set_tests_properties(strfunc PROPERTIES LABELS "unit")

add_executable(regpeek_test tests/regpeek/regpeek_test.cpp tests/support/run.cpp)
target_include_directories(regpeek_test PRIVATE tests/support)
target_link_libraries(regpeek_test PRIVATE GTest::gtest_main)
target_compile_definitions(regpeek_test PRIVATE REGPEEK="$<TARGET_FILE:regpeek>" SIMDEV="$<TARGET_FILE:simdev>")
add_dependencies(regpeek_test regpeek simdev)
add_test(NAME regpeek COMMAND regpeek_test)
set_tests_properties(regpeek PROPERTIES LABELS "system" ENVIRONMENT "${SANITIZER_ENV}")

# Daemon units. They run inside the sandbox: the recovery actions run
# killall and the IPC clean-up for real.
add_executable(daemon_unit_test
  tests/daemon/watchlist_test.cpp
  tests/daemon/lookup_test.cpp
  tests/daemon/recovery_test.cpp
  tests/daemon/supervise_test.cpp
  tests/daemon/hwwdg_test.cpp
  tests/daemon/console_test.cpp
  tests/daemon/shell_test.cpp
  tests/support/seams.cpp
  tests/support/procs.cpp
  tests/support/run.cpp
  $<TARGET_OBJECTS:appwarden_core>)
target_include_directories(daemon_unit_test PRIVATE daemon tests/support)
target_link_libraries(daemon_unit_test PRIVATE GTest::gtest_main)
target_link_options(daemon_unit_test PRIVATE -Wl,--wrap=malloc,--wrap=calloc,--wrap=openat)
target_compile_definitions(daemon_unit_test PRIVATE CAMSIM="$<TARGET_FILE:camsim>"
                           STUBS="${CMAKE_SOURCE_DIR}/tests/support/stubs")
add_dependencies(daemon_unit_test camsim wdgsim)
add_test(NAME daemon_units
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/sandbox --watchdog none --out ${CMAKE_BINARY_DIR}/sandbox/units --
                 env LD_PRELOAD=$<TARGET_FILE:wdgsim> $<TARGET_FILE:daemon_unit_test>)
set_tests_properties(daemon_units PROPERTIES LABELS "unit"
  ENVIRONMENT "${SANITIZER_ENV};APPWARDEN_BUILD=${CMAKE_BINARY_DIR}")

# The daemon end to end: the real binary with the simulated camera.
include(${CMAKE_CURRENT_LIST_DIR}/system-scenarios.cmake)
add_system_scenarios("${SANITIZER_ENV};APPWARDEN_BUILD=${CMAKE_BINARY_DIR}" 300)

# A short soak (scripts/soak): the warm-up of one fault of every kind, then
# simulated hours with a fault every three on average, a new seed every run
# (printed first). Within two minutes with the other tests running beside it
# (it starts first): 12 hours on the plain build, 6 under the sanitizers.
if(APPWARDEN_SANITIZE)
  set(soak_hours 6)
else()
  set(soak_hours 12)
endif()
add_test(NAME soak COMMAND ${CMAKE_SOURCE_DIR}/scripts/soak --hours ${soak_hours} --out ${CMAKE_BINARY_DIR}/sandbox/soak)
set_tests_properties(soak PROPERTIES LABELS "soak" TIMEOUT 180 COST 1000
  ENVIRONMENT "${SANITIZER_ENV};APPWARDEN_BUILD=${CMAKE_BINARY_DIR}")

# The fault sweep (tests/sweep/rows): the daemon's own system calls made to
# fail by strace, one row at a time. On the plain build only: the
# sanitizers' runtime makes system calls of its own.
if(NOT APPWARDEN_SANITIZE)
  add_test(NAME fault_sweep COMMAND ${CMAKE_SOURCE_DIR}/tests/sweep/run-sweep ${CMAKE_BINARY_DIR}/sandbox/sweep)
  set_tests_properties(fault_sweep PROPERTIES LABELS "sweep" TIMEOUT 300 COST 500
    ENVIRONMENT "APPWARDEN_BUILD=${CMAKE_BINARY_DIR}")
endif()

# Benchmarks of the /proc scan (scripts/bench runs them at several process
# counts); here only built, and run once briefly so that they keep working.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(lookup_bench bench/lookup_bench.cpp $<TARGET_OBJECTS:appwarden_core>)
  target_include_directories(lookup_bench PRIVATE daemon)
  target_link_libraries(lookup_bench PRIVATE benchmark::benchmark)
  add_test(NAME bench_smoke COMMAND ${CMAKE_SOURCE_DIR}/scripts/bench --smoke --build ${CMAKE_BINARY_DIR})
  set_tests_properties(bench_smoke PROPERTIES LABELS "bench" TIMEOUT 120 ENVIRONMENT "${SANITIZER_ENV}")
else()
  message(WARNING "Google Benchmark (libbenchmark-dev) not found: the benchmarks are not built")
endif()
