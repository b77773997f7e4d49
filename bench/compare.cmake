# readsource: readNext alone over a given source file, the reader figure of bench/compare.sh.
if(TARGET Sorvane)
  add_executable(readsource ${CMAKE_CURRENT_LIST_DIR}/ReadSource.cpp)
  target_link_libraries(readsource PRIVATE vorn_common Platform)
  target_compile_definitions(readsource PRIVATE VORN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(readsource PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(readsource Sorvane)
endif()
