# Terminal input: bytes from the terminal (or whatever is piped into it)
# through the input decoder. The decoder and the UTF-8 reader it uses are
# compiled into the target rather than linked from tavrin_term so that
# coverage instrumentation reaches them.
tavrin_fuzz(fuzz_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_input.cpp ${CMAKE_SOURCE_DIR}/src/term/input.cpp
    ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp
  LIBS PkgConfig::UTF8PROC)
target_include_directories(fuzz_input PRIVATE ${CMAKE_SOURCE_DIR}/src)

# The renderer: views edited step by step, its bytes replayed on a terminal
# model (from the tests) and every screen compared with the frame drawn whole.
tavrin_fuzz(fuzz_render
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_render.cpp ${CMAKE_SOURCE_DIR}/src/term/renderer.cpp
    ${CMAKE_SOURCE_DIR}/src/term/text.cpp ${CMAKE_SOURCE_DIR}/src/term/text_scan.cpp
    ${CMAKE_SOURCE_DIR}/src/term/text_truncate.cpp ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp
    ${CMAKE_SOURCE_DIR}/tests/term/vt_model.cpp
  LIBS PkgConfig::UTF8PROC)
target_include_directories(fuzz_render PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/term)
