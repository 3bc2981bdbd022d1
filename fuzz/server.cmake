# Arbitrary questions, working and follow-ups through the maths tutor: no
# crash, no hang, and the same question always gets the same reply (the
# service re-derives stored solutions from it).
#
# The engine's sources are compiled into the target so that the fuzzer's
# coverage instrumentation reaches them.
file(GLOB TUTOR_SOURCES ${CMAKE_SOURCE_DIR}/server/rational.cpp ${CMAKE_SOURCE_DIR}/server/expr_*.cpp
  ${CMAKE_SOURCE_DIR}/server/poly.cpp ${CMAKE_SOURCE_DIR}/server/maths_tutor.cpp
  ${CMAKE_SOURCE_DIR}/server/tutor_*.cpp ${CMAKE_SOURCE_DIR}/server/topic_*.cpp)
tavrin_fuzz(fuzz_tutor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tutor.cpp ${TUTOR_SOURCES}
  LIBS PkgConfig::GMPXX)
target_include_directories(fuzz_tutor PRIVATE ${CMAKE_SOURCE_DIR}/server)
