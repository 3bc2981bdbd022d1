# The service's JSON records and the event stream of a streamed answer: what
# a hostile or broken service can send the client. The codec and the stream
# reader are compiled into each target rather than linked from tavrin_api so
# that the fuzzer's coverage instrumentation reaches them (and the HTTP
# transport, which is not on this path, stays out).
tavrin_fuzz(fuzz_wire
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wire.cpp ${CMAKE_SOURCE_DIR}/src/api/wire.cpp)
target_include_directories(fuzz_wire PRIVATE ${CMAKE_SOURCE_DIR}/src)
tavrin_fuzz(fuzz_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stream.cpp ${CMAKE_SOURCE_DIR}/src/api/stream.cpp
    ${CMAKE_SOURCE_DIR}/src/api/wire.cpp)
target_include_directories(fuzz_stream PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The one UTF-8 reader the codec and the targets' checks use.
target_sources(fuzz_wire PRIVATE ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp)
target_sources(fuzz_stream PRIVATE ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp)
