# The event stream of a streamed answer: what a hostile or broken service can
# send the client. The stream reader and the protocol library it decodes
# with are compiled into the target rather than linked from tavrin_api, so
# that the fuzzer's coverage instrumentation reaches them (and the HTTP
# transport, which is not on this path, stays out).
file(GLOB FUZZ_STREAM_WIRE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/wire/*.cpp)
tavrin_fuzz(fuzz_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stream.cpp ${CMAKE_SOURCE_DIR}/src/api/stream.cpp
    ${FUZZ_STREAM_WIRE_SOURCES} ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp)
target_include_directories(fuzz_stream PRIVATE ${CMAKE_SOURCE_DIR}/src)
