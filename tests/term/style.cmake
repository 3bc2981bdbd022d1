# Styling, colour and text measurement tests of the terminal library.
file(GLOB TERM_STYLE_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/style_*_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text_*_test.cpp)
if(TERM_STYLE_TEST_SOURCES)
  tavrin_test(term_style_test SOURCES ${TERM_STYLE_TEST_SOURCES} LIBS tavrin_term)
endif()
