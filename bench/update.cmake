# Checking a release before it runs: its digest and signed statement, and
# the signature of its bytes alone, on a 20 MB file.
add_executable(bench_update_verify ${CMAKE_CURRENT_LIST_DIR}/update_verify.cpp)
target_link_libraries(bench_update_verify PRIVATE tavrin_update tavrin_wire PkgConfig::SODIUM benchmark::benchmark)
target_include_directories(bench_update_verify SYSTEM PRIVATE ${SODIUM_INCLUDE_DIRS})
