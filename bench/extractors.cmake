# Key extractor benchmark: every extractor of libMirkel.so, loaded by module name, in keys per
# second over generated dictionary articles (Russian Windows-1251 and Latin).
if(TARGET Mirkel AND TARGET Ostrel)
  add_executable(bench_extractors ${CMAKE_CURRENT_LIST_DIR}/ExtractorBenchmark.cpp)
  target_link_libraries(bench_extractors PRIVATE benchmark::benchmark vorn_common Platform)
  add_dependencies(bench_extractors Mirkel Ostrel)
endif()
