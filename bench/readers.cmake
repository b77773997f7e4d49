# Record reader benchmark: MB/s of readNext of libSorvane.so, loaded by module name, over a
# large generated source, for every record layout with both file readers.
if(TARGET Sorvane)
  add_executable(bench_readers ${CMAKE_CURRENT_LIST_DIR}/ReadNextBenchmark.cpp)
  target_link_libraries(bench_readers PRIVATE benchmark::benchmark vorn_common Platform)
  target_compile_definitions(bench_readers PRIVATE VORN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(bench_readers PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(bench_readers Sorvane)
endif()
