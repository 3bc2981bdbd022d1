# The service's JSON records: what a hostile or broken service can send the
# client. The protocol library and the UTF-8 reader it uses are compiled
# into the target rather than linked, so that the fuzzer's coverage
# instrumentation reaches them.
file(GLOB FUZZ_WIRE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/wire/*.cpp)
tavrin_fuzz(fuzz_wire
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wire.cpp ${FUZZ_WIRE_SOURCES}
    ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp)
target_include_directories(fuzz_wire PRIVATE ${CMAKE_SOURCE_DIR}/src)
