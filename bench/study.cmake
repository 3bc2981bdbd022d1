# Picture loading and shrinking: data URLs of pictures under the sending
# limit, and re-encoding of a large photo as JPEG.
add_executable(study_bench
  ${CMAKE_CURRENT_LIST_DIR}/study_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/study/fixtures.cpp)
target_include_directories(study_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/study)
target_link_libraries(study_bench PRIVATE tavrin_study benchmark::benchmark_main)
