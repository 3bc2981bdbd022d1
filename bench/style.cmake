# Width, wrapping and styling of terminal text.
add_executable(bench_style ${CMAKE_CURRENT_LIST_DIR}/style_text.cpp)
target_link_libraries(bench_style PRIVATE tavrin_theme tavrin_term benchmark::benchmark benchmark::benchmark_main)
