# Code page detection benchmark: the project's detection against enca and uchardet on Russian
# texts the language file generator did not learn from.
if(TARGET sorvane_core AND TARGET langgen_corpus)
  add_executable(bench_detection ${CMAKE_CURRENT_LIST_DIR}/detection/DetectionBenchmark.cpp)
  target_link_libraries(bench_detection PRIVATE sorvane_core langgen_corpus)
  target_compile_definitions(bench_detection PRIVATE VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
