# Start-up time of the tavrin program against /bin/true (hyperfine):
#   cmake --build build --target bench_startup
if(TARGET tavrin)
  add_custom_target(bench_startup
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/startup.sh $<TARGET_FILE:tavrin>
    DEPENDS tavrin
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    USES_TERMINAL)
endif()
