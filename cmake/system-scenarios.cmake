include_guard(GLOBAL)
# The system scenarios (tests/system/*.test), each in its own sandbox, with
# the environment ENV (a list of VAR=value) and a time limit in seconds.
function(add_system_scenarios env timeout)
  file(GLOB scenarios CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/system/*.test)
  foreach(scenario ${scenarios})
    get_filename_component(name ${scenario} NAME_WE)
    add_test(NAME system_${name}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/system/run-scenario ${scenario} ${CMAKE_BINARY_DIR}/sandbox/${name})
    set_tests_properties(system_${name} PROPERTIES LABELS "system" TIMEOUT ${timeout} ENVIRONMENT "${env}")
  endforeach()
endfunction()
