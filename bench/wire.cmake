# The protocol's JSON codec: decoding and encoding a 50-item history page.
add_executable(bench_wire ${CMAKE_CURRENT_LIST_DIR}/wire_codec.cpp)
target_link_libraries(bench_wire PRIVATE tavrin_wire benchmark::benchmark)
