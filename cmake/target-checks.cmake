# Checks of the static ARM build: size budget, a run under user-mode
# emulation, and the emulated camera.
include(${CMAKE_CURRENT_LIST_DIR}/size-budget.cmake)

add_test(NAME arm_size COMMAND ${SIZE_CHECK_COMMAND})
set_tests_properties(arm_size PROPERTIES LABELS "arm")

add_test(NAME arm_regpeek COMMAND ${CMAKE_SOURCE_DIR}/tests/arm/regpeek_arm.sh $<TARGET_FILE:regpeek>)
set_tests_properties(arm_regpeek PROPERTIES LABELS "arm")

# The emulated camera: Debian's armhf kernel under qemu-system-arm with a
# busybox initramfs holding this build. Three boots, each with its own
# watchdog margin; the checks read their serial consoles.
set(_target_dir ${CMAKE_BINARY_DIR}/target)
set(_t ${CMAKE_SOURCE_DIR}/tests/target)

add_test(NAME target_image COMMAND ${_t}/make-image ${CMAKE_BINARY_DIR} ${_target_dir})
set_tests_properties(target_image PROPERTIES LABELS "target" FIXTURES_SETUP target_image TIMEOUT 900)

# boot:margin in seconds. escalation is the longest, so it goes first.
set(_boots escalation:30 quiet:10 recovery:30)
set(_cost 30)
foreach(_boot ${_boots})
  string(REPLACE ":" ";" _boot ${_boot})
  list(GET _boot 0 _name)
  list(GET _boot 1 _margin)
  set(_margin_${_name} ${_margin})
  add_test(NAME target_boot_${_name} COMMAND ${_t}/boot ${_target_dir} ${_name} ${_margin} 360)
  set_tests_properties(target_boot_${_name} PROPERTIES LABELS "target" TIMEOUT 400 COST ${_cost}
    FIXTURES_REQUIRED target_image FIXTURES_SETUP target_${_name})
  math(EXPR _cost "${_cost} - 10")
endforeach()

# check:boot
foreach(_check startup_fed:quiet freeze_reset:quiet regpeek:quiet recovery:recovery
               reboot_escalation:escalation)
  string(REPLACE ":" ";" _check ${_check})
  list(GET _check 0 _name)
  list(GET _check 1 _boot)
  add_test(NAME target_${_name} COMMAND ${_t}/check ${_target_dir}/${_boot}.log ${_t}/${_name}.check)
  set_tests_properties(target_${_name} PROPERTIES LABELS "target" FIXTURES_REQUIRED target_${_boot}
    ENVIRONMENT WDG_MARGIN=${_margin_${_boot}})
endforeach()
