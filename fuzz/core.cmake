# The UTF-8 reader and writer against utf8proc and a maximal-subpart reader
# written from the Unicode table of well-formed sequences.
tavrin_fuzz(fuzz_utf8
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_utf8.cpp ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp
  LIBS PkgConfig::UTF8PROC)
target_include_directories(fuzz_utf8 PRIVATE ${CMAKE_SOURCE_DIR}/src)
