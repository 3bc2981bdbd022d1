# Answer formatting: reply parsing with math prettifying over a realistic
# corpus, and laying out and rendering a long answer per frame.
add_executable(answer_bench ${CMAKE_CURRENT_LIST_DIR}/answer_bench.cpp)
target_link_libraries(answer_bench PRIVATE tavrin_answer benchmark::benchmark)
target_compile_definitions(answer_bench PRIVATE
  TAVRIN_CORPUS_SCRIPT="${CMAKE_SOURCE_DIR}/../shared/bench/mathcorpus.py")
