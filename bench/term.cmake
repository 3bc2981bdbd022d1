# Terminal runtime: the renderer's diff-and-write per frame, input decoding
# throughput, and memory over many frames.
if(TARGET tavrin_term)
  add_executable(term_runtime_bench ${CMAKE_CURRENT_SOURCE_DIR}/term_runtime_bench.cpp)
  target_link_libraries(term_runtime_bench PRIVATE tavrin_term util benchmark::benchmark
    benchmark::benchmark_main)
endif()
