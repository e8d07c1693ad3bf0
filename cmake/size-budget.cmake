include_guard(GLOBAL)
# Size budget of the stripped programs, for the static ARM builds that go
# onto the camera. The build prints both sizes and fails above budget.
set(APPWARDEN_SIZE_BUDGET 49152 CACHE STRING "Largest stripped appwarden, in bytes")
set(REGPEEK_SIZE_BUDGET 24576 CACHE STRING "Largest stripped regpeek, in bytes")

set(SIZE_CHECK_COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP}
    -DFILES=$<TARGET_FILE:regpeek>,$<TARGET_FILE:appwarden>
    -DBUDGETS=${REGPEEK_SIZE_BUDGET},${APPWARDEN_SIZE_BUDGET}
    -P ${CMAKE_CURRENT_LIST_DIR}/size-check.cmake)

add_custom_target(size_check ALL COMMAND ${SIZE_CHECK_COMMAND} DEPENDS regpeek appwarden camsim VERBATIM)
