# The app's chat screen through the renderer: bytes per typed character and
# per full repaint, and the time of a typing frame (update, view, render).
if(TARGET tavrin_app)
  add_executable(app_chat_bench ${CMAKE_CURRENT_LIST_DIR}/app_chat_bench.cpp)
  target_link_libraries(app_chat_bench PRIVATE tavrin_app tavrin_answer tavrin_term
    benchmark::benchmark benchmark::benchmark_main)
endif()

# The app with a long transcript while an answer types: frame time per
# transcript size, bytes per frame against the changed lines, and resident
# memory with 1,000 answers.
if(TARGET tavrin_app)
  add_executable(app_transcript_bench ${CMAKE_CURRENT_LIST_DIR}/app_transcript_bench.cpp)
  target_link_libraries(app_transcript_bench PRIVATE tavrin_app tavrin_answer tavrin_term
    benchmark::benchmark benchmark::benchmark_main)
endif()

# The real tavrin binary on a pty against the reference service: time to the
# first drawn frame, and resident memory idle on the chat screen.
if(TARGET tavrin AND TARGET tavrin_server_lib)
  add_executable(app_start_bench ${CMAKE_CURRENT_LIST_DIR}/app_start_bench.cpp)
  target_link_libraries(app_start_bench PRIVATE tavrin_server_lib tavrin_api
    tavrin_server_httplib util benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(app_start_bench PRIVATE TAVRIN_BINARY="$<TARGET_FILE:tavrin>")
  add_dependencies(app_start_bench tavrin)
endif()
