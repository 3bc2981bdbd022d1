# Picture loading and shrinking: data URLs of pictures under the sending
# limit, and re-encoding of a large photo as JPEG.
add_executable(pictures_bench
  ${CMAKE_CURRENT_LIST_DIR}/pictures_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/pictures/fixtures.cpp)
target_include_directories(pictures_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/pictures)
target_link_libraries(pictures_bench PRIVATE tavrin_pictures benchmark::benchmark_main)
