# The history browser against the reference service holding 100,000 stored
# answers: a frame (update and view) with 1,000 loaded items, and the time
# from a typed search's request leaving to the new list drawn.
if(TARGET tavrin_app AND TARGET tavrin_server_lib)
  add_executable(app_browser_bench ${CMAKE_CURRENT_LIST_DIR}/app_browser_bench.cpp)
  target_include_directories(app_browser_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/server)
  target_link_libraries(app_browser_bench PRIVATE tavrin_app tavrin_theme tavrin_server_lib
    tavrin_server_httplib tavrin_api benchmark::benchmark GTest::gtest)
endif()
