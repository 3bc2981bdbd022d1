# Arbitrary questions, working and follow-ups through the maths tutor: no
# crash, no hang, and the same question always gets the same reply (the
# service re-derives stored solutions from it).
#
# The engine's sources are compiled into the target so that the fuzzer's
# coverage instrumentation reaches them.
file(GLOB TUTOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/tutor/*.cpp)
tavrin_fuzz(fuzz_tutor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tutor.cpp ${TUTOR_SOURCES}
  LIBS tavrin_core PkgConfig::GMPXX)
target_include_directories(fuzz_tutor PRIVATE ${CMAKE_SOURCE_DIR}/server)
