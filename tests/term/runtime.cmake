# Runtime tests of the terminal library: input decoding, renderer, widgets,
# the program loop (through pipes and a pty) and the end-to-end run in tmux.
file(GLOB TERM_RUNTIME_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime_*_test.cpp)
if(TERM_RUNTIME_TEST_SOURCES)
  tavrin_test(term_runtime_test SOURCES ${TERM_RUNTIME_TEST_SOURCES}
    ${CMAKE_CURRENT_SOURCE_DIR}/vt_model.cpp LIBS tavrin_term util)
endif()

# A small full-screen program that the tmux test drives.
add_executable(term_tmux_demo ${CMAKE_CURRENT_SOURCE_DIR}/tmux_demo.cpp)
target_link_libraries(term_tmux_demo PRIVATE tavrin_term)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tmux_e2e_test.cpp)
  tavrin_test(term_tmux_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tmux_e2e_test.cpp LIBS tavrin_term)
  target_compile_definitions(term_tmux_test PRIVATE
    TERM_TMUX_DEMO="$<TARGET_FILE:term_tmux_demo>")
  add_dependencies(term_tmux_test term_tmux_demo)
endif()
