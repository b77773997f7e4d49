# gensource: the deterministic dictionary source generator used by the benchmarks.
add_executable(gensource ${CMAKE_CURRENT_LIST_DIR}/GenerateSource.cpp)
set_target_properties(gensource PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
