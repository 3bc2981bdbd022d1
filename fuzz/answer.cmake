# Arbitrary bytes through cleaning, parsing, prettifying, layout and
# rendering: the output must be valid UTF-8 holding no escape sequence but
# our own styling.
#
# The answer, text, styling and palette sources are compiled into the target
# itself rather than linked from their libraries, so that the fuzzer's
# coverage instrumentation reaches the code under test (and the terminal
# runtime, which has nothing to do with this path, stays out).
file(GLOB FUZZ_ANSWER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/answer/*.cpp
  ${CMAKE_SOURCE_DIR}/src/term/text.cpp ${CMAKE_SOURCE_DIR}/src/term/text_*.cpp)
# With what the answer code needs (fuzz_tutor shows its replies through it too).
list(APPEND FUZZ_ANSWER_SOURCES
    ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp ${CMAKE_SOURCE_DIR}/src/core/ascii.cpp
    ${CMAKE_SOURCE_DIR}/src/core/strings.cpp ${CMAKE_SOURCE_DIR}/src/core/timefmt.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/console.cpp
    ${CMAKE_SOURCE_DIR}/src/term/style.cpp
    ${CMAKE_SOURCE_DIR}/src/term/color.cpp ${CMAKE_SOURCE_DIR}/src/term/background.cpp
    ${CMAKE_SOURCE_DIR}/src/theme/theme.cpp)
set(FUZZ_ANSWER_LIBS PkgConfig::UTF8PROC PkgConfig::RE2 Threads::Threads)
tavrin_fuzz(fuzz_answer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_answer.cpp ${FUZZ_ANSWER_SOURCES}
  LIBS ${FUZZ_ANSWER_LIBS})
target_include_directories(fuzz_answer PRIVATE ${CMAKE_SOURCE_DIR}/src)
