# Checks of a static ARM build: size budget, ABI, runs under user-mode
# emulation, and the emulated camera.
include(${CMAKE_CURRENT_LIST_DIR}/size-budget.cmake)

# The emulated core; empty for qemu's default, which runs ARMv7 code.
set(APPWARDEN_QEMU_CPU "" CACHE STRING "qemu-arm -cpu for the user-mode runs (e.g. arm926)")
# boot:watchdog margin in seconds; the longest boot first.
set(APPWARDEN_TARGET_BOOTS "escalation:30;quiet:10;recovery:30" CACHE STRING "Emulated camera boots")
set(APPWARDEN_TARGET_MACHINE "virt" CACHE STRING
    "Emulated camera: virt (Cortex-A15, softdog) or imx25 (the camera SoC: ARM926EJ-S, its own watchdog)")
set(APPWARDEN_CPU_ARCH "" CACHE STRING "Tag_CPU_arch that readelf -A must show, with no VFP argument passing")
option(APPWARDEN_EMULATED_SCENARIOS "Run the system scenarios on this build under qemu-arm-static" OFF)

set(_qemu_env "")
set(_emulator qemu-arm-static)
if(APPWARDEN_QEMU_CPU)
  set(_qemu_env QEMU_CPU=${APPWARDEN_QEMU_CPU})
  set(_emulator "qemu-arm-static -cpu ${APPWARDEN_QEMU_CPU}")
endif()

add_test(NAME arm_size COMMAND ${SIZE_CHECK_COMMAND})
set_tests_properties(arm_size PROPERTIES LABELS "arm")

if(APPWARDEN_CPU_ARCH)
  add_test(NAME arm_abi COMMAND ${CMAKE_SOURCE_DIR}/tests/arm/check-abi.sh ${APPWARDEN_CPU_ARCH}
           $<TARGET_FILE:appwarden> $<TARGET_FILE:regpeek> $<TARGET_FILE:camsim>)
  set_tests_properties(arm_abi PROPERTIES LABELS "arm")
endif()

add_test(NAME arm_regpeek COMMAND ${CMAKE_SOURCE_DIR}/tests/arm/regpeek_arm.sh $<TARGET_FILE:regpeek>)
set_tests_properties(arm_regpeek PROPERTIES LABELS "arm" ENVIRONMENT "${_qemu_env}")

# The system scenarios on this build's daemon. The camera programs are the
# host's camsim: an ARM one would show up in /proc as the emulator.
if(APPWARDEN_EMULATED_SCENARIOS)
  find_program(HOST_CXX NAMES c++ g++ NO_CMAKE_FIND_ROOT_PATH)
  # Not find_program's REQUIRED: that needs CMake 3.18.
  if(NOT HOST_CXX)
    message(FATAL_ERROR "the emulated scenarios need this machine's C++ compiler (c++ or g++)")
  endif()
  set(_host_camsim ${CMAKE_BINARY_DIR}/host/camsim)
  add_custom_command(OUTPUT ${_host_camsim}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND ${HOST_CXX} -std=c++17 -O2 -Wall -Wextra -Werror -o ${_host_camsim} ${CMAKE_SOURCE_DIR}/sim/camsim.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/sim/camsim.cpp VERBATIM)
  add_custom_target(host_camsim ALL DEPENDS ${_host_camsim})
  include(${CMAKE_CURRENT_LIST_DIR}/system-scenarios.cmake)
  # Real time throughout: no preload, so no libfaketime either.
  add_system_scenarios("APPWARDEN_BUILD=${CMAKE_BINARY_DIR};APPWARDEN_CAMSIM=${_host_camsim};APPWARDEN_EMULATOR=${_emulator}" 400)
  # In real time the escalation takes two minutes: start it first.
  set_tests_properties(system_reboot_escalation PROPERTIES COST 100)
  # Every pass is work for the processor here, and the longest has 2 s to
  # spare: it counts as two of ctest's parallel slots, and gets a core.
  set_tests_properties(system_worst_pass PROPERTIES PROCESSORS 2)
endif()

# The emulated camera: a kernel under qemu-system-arm with a busybox
# initramfs holding this build, on the machine the preset names. Each boot
# has its own watchdog margin; the checks read their serial consoles.
if(APPWARDEN_TARGET_BOOTS)
  # What a quiet pass costs in instructions on the camera SoC (the cost boot).
  add_executable(passcost bench/passcost.cpp $<TARGET_OBJECTS:appwarden_core>)
  target_include_directories(passcost PRIVATE daemon bench)
  embedded_program(passcost)
  # The soak's hostile neighbours: another user's System V IPC, a stalled
  # console.
  add_executable(hostile sim/hostile.cpp)
  embedded_program(hostile)

  set(_target_dir ${CMAKE_BINARY_DIR}/target)
  set(_t ${CMAKE_SOURCE_DIR}/tests/target)

  add_test(NAME target_image COMMAND ${_t}/make-image ${CMAKE_BINARY_DIR} ${_target_dir} ${APPWARDEN_TARGET_MACHINE})
  set_tests_properties(target_image PROPERTIES LABELS "target" FIXTURES_SETUP target_image TIMEOUT 1200)

  # The integrator's check has a boot of its own on the camera SoC, with the
  # recommended timeout; its expected output is that machine's.
  set(_boot_list ${APPWARDEN_TARGET_BOOTS})
  set(_checks startup_fed:quiet freeze_reset:quiet regpeek:quiet recovery:recovery stop_reset:recovery
              reboot_escalation:escalation cost:cost,cost.2 worst_pass:worst)
  if(APPWARDEN_TARGET_MACHINE STREQUAL "imx25")
    list(APPEND _boot_list requirements:40)
    list(APPEND _checks appwarden_check:requirements appwarden_check_timeout:quiet)
  endif()

  set(_cost 60)
  set(_booted "")
  foreach(_boot ${_boot_list})
    string(REPLACE ":" ";" _boot ${_boot})
    list(GET _boot 0 _name)
    list(GET _boot 1 _margin)
    set(_margin_${_name} ${_margin})
    list(APPEND _booted ${_name})
    add_test(NAME target_boot_${_name} COMMAND ${_t}/boot ${_target_dir} ${_name} ${_margin} 360)
    set_tests_properties(target_boot_${_name} PROPERTIES LABELS "target" TIMEOUT 400 COST ${_cost}
      FIXTURES_REQUIRED target_image FIXTURES_SETUP target_${_name})
    math(EXPR _cost "${_cost} - 10")
    # Every scenario ends with the alignment trap's count.
    add_test(NAME target_alignment_${_name} COMMAND ${_t}/check ${_target_dir}/${_name}.log ${_t}/alignment.check)
    set_tests_properties(target_alignment_${_name} PROPERTIES LABELS "target" FIXTURES_REQUIRED target_${_name}
      ENVIRONMENT WDG_MARGIN=${_margin})
  endforeach()

  # check:boot[,boot], for the boots above
  foreach(_check ${_checks})
    string(REPLACE ":" ";" _check ${_check})
    list(GET _check 0 _name)
    list(GET _check 1 _boots)
    string(REPLACE "," ";" _boots ${_boots})
    list(GET _boots 0 _boot)
    set(_fixtures "")
    foreach(_b ${_boots})
      if(NOT _b IN_LIST _booted)
        set(_fixtures "")
        break()
      endif()
      list(APPEND _fixtures target_${_b})
    endforeach()
    if(NOT _fixtures)
      continue()
    endif()
    add_test(NAME target_${_name} COMMAND ${_t}/check ${_target_dir}/${_boot}.log ${_t}/${_name}.check)
    set_tests_properties(target_${_name} PROPERTIES LABELS "target" FIXTURES_REQUIRED "${_fixtures}"
      ENVIRONMENT WDG_MARGIN=${_margin_${_boot}})
  endforeach()
endif()
