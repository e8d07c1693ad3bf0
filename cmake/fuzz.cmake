# libFuzzer targets (Debian's clang), each checked against an oracle, run
# for a bounded time as this preset's tests:
#   strtonumber   StrToNumber against 64-bit arithmetic
#   device_id     the device id reader against the C library's "%*s %63s",
#                 and the 4 KiB bound
#   copy_between  copy_between against the same rule over std::string
#   stat_match    the scans' stat-text read and match against std::string
# Each starts from its seed corpus in fuzz/corpus/; what it adds stays in
# the build tree.
set(APPWARDEN_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz test runs")
set(_sanitize_flags -fno-sanitize-recover=all -g -O1)
set(_fuzz_flags -fsanitize=fuzzer,address,undefined ${_sanitize_flags})

add_library(fuzz_core OBJECT ${APPWARDEN_CORE_SOURCES} tools/regpeek/strfunc.cpp)
# The daemon's code is instrumented for coverage; libFuzzer itself comes with the targets.
target_compile_options(fuzz_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined ${_sanitize_flags})
target_include_directories(fuzz_core PUBLIC daemon tools/regpeek)

foreach(_target strtonumber device_id copy_between stat_match)
  add_executable(${_target}_fuzz fuzz/${_target}_fuzz.cpp $<TARGET_OBJECTS:fuzz_core>)
  target_include_directories(${_target}_fuzz PRIVATE daemon tools/regpeek)
  target_compile_options(${_target}_fuzz PRIVATE ${_fuzz_flags})
  target_link_options(${_target}_fuzz PRIVATE ${_fuzz_flags})
  set(_corpus ${CMAKE_BINARY_DIR}/corpus/${_target})
  file(MAKE_DIRECTORY ${_corpus})
  # The device id reader's inputs reach past its 4 KiB bound.
  set(_max_len "")
  if(_target STREQUAL "device_id")
    set(_max_len -max_len=8192)
  endif()
  add_test(NAME fuzz_${_target}
           COMMAND ${_target}_fuzz -max_total_time=${APPWARDEN_FUZZ_SECONDS} -print_final_stats=1 ${_max_len}
                   -artifact_prefix=${CMAKE_BINARY_DIR}/${_target}- ${_corpus} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${_target})
  set_tests_properties(fuzz_${_target} PROPERTIES LABELS "fuzz" TIMEOUT 300)
endforeach()
