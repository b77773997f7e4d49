# Index writers: entries per second of each format, written to a scratch directory.
add_executable(bench_writers ${CMAKE_CURRENT_LIST_DIR}/WriterBenchmark.cpp)
target_link_libraries(bench_writers PRIVATE processor_writers benchmark::benchmark)

# Key tables: the end of a pass (last sort, merge, reading in order).
add_executable(bench_keytable ${CMAKE_CURRENT_LIST_DIR}/KeyTableBenchmark.cpp)
target_link_libraries(bench_keytable PRIVATE processor_writers benchmark::benchmark)
