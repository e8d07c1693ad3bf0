include_guard(GLOBAL)
# Size budget of the stripped programs, for the static ARM build that goes
# onto the camera. The build prints both sizes and fails above budget.
set(REGPEEK_BUDGET 24576)
set(APPWARDEN_BUDGET 49152)

set(SIZE_CHECK_COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP}
    -DFILES=$<TARGET_FILE:regpeek>,$<TARGET_FILE:appwarden>
    -DBUDGETS=${REGPEEK_BUDGET},${APPWARDEN_BUDGET}
    -P ${CMAKE_CURRENT_LIST_DIR}/size-check.cmake)

add_custom_target(size_check ALL COMMAND ${SIZE_CHECK_COMMAND} DEPENDS regpeek appwarden camsim VERBATIM)
