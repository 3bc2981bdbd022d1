# The event-stream reader of streamed answers: throughput on a 10 MB stream
# of small deltas.
add_executable(bench_api_stream ${CMAKE_CURRENT_LIST_DIR}/api_stream.cpp)
target_link_libraries(bench_api_stream PRIVATE tavrin_api benchmark::benchmark)
