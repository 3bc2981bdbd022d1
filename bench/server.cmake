# tavrin-server: answers per second and history search latency.
if(TARGET tavrin_server_http)
  add_executable(server_bench ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp)
  target_include_directories(server_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/server)
  target_link_libraries(server_bench PRIVATE tavrin_server_http tavrin_server_service tavrin_api tavrin_server_httplib benchmark::benchmark GTest::gtest)
endif()
# Reading pictures: time per photo, and text answers while pictures are read.
if(TARGET tavrin_server_service)
  add_executable(picture_bench ${CMAKE_CURRENT_LIST_DIR}/picture_bench.cpp)
  target_link_libraries(picture_bench PRIVATE tavrin_server_service tavrin_server_pictures tavrin_pictures benchmark::benchmark)
  target_compile_definitions(picture_bench PRIVATE TAVRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
