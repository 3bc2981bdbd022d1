# Arbitrary questions, working and follow-ups through the maths tutor: no
# crash, no hang, and the same question always gets the same reply (the
# service re-derives stored solutions from it).
#
# Every reply is shown through the client's math conversion (answer.cmake's
# sources), which must leave no LaTeX in it.
#
# The engine's sources are compiled into the target so that the fuzzer's
# coverage instrumentation reaches them.
file(GLOB TUTOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/tutor/*.cpp)
tavrin_fuzz(fuzz_tutor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tutor.cpp ${TUTOR_SOURCES} ${FUZZ_ANSWER_SOURCES}
  LIBS tavrin_core PkgConfig::GMPXX ${FUZZ_ANSWER_LIBS})
target_include_directories(fuzz_tutor PRIVATE ${CMAKE_SOURCE_DIR}/server ${CMAKE_SOURCE_DIR}/src)
