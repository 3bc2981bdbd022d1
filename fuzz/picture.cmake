# Pictures sent to the service: data addresses, decoding under the pixel
# limits, cleaning for reading, and the reading rules. The sources are
# compiled into the target so that coverage reaches them.
tavrin_fuzz(fuzz_picture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_picture.cpp ${CMAKE_SOURCE_DIR}/server/pictures/picture.cpp
    ${CMAKE_SOURCE_DIR}/server/pictures/photo_text.cpp
  LIBS PkgConfig::LEPTONICA)
target_include_directories(fuzz_picture PRIVATE ${CMAKE_SOURCE_DIR}/server ${CMAKE_SOURCE_DIR}/src)
