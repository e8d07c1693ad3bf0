# Checks of the ARM build: size budget and a run under user-mode emulation.
set(REGPEEK_BUDGET 24576)
set(APPWARDEN_BUDGET 49152)

# Stripped copies, sized after every build; the build fails above budget.
add_custom_target(size_check ALL
  COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP}
          -DFILES=$<TARGET_FILE:regpeek>,$<TARGET_FILE:appwarden>
          -DBUDGETS=${REGPEEK_BUDGET},${APPWARDEN_BUDGET}
          -P ${CMAKE_SOURCE_DIR}/cmake/size-check.cmake
  DEPENDS regpeek appwarden camsim
  VERBATIM)

add_test(NAME arm_size COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP}
         -DFILES=$<TARGET_FILE:regpeek>,$<TARGET_FILE:appwarden>
         -DBUDGETS=${REGPEEK_BUDGET},${APPWARDEN_BUDGET}
         -P ${CMAKE_SOURCE_DIR}/cmake/size-check.cmake)
set_tests_properties(arm_size PROPERTIES LABELS "arm")

add_test(NAME arm_regpeek COMMAND ${CMAKE_SOURCE_DIR}/tests/arm/regpeek_arm.sh $<TARGET_FILE:regpeek>)
set_tests_properties(arm_regpeek PROPERTIES LABELS "arm")
