# sorvane_core: the file readers (io_lib/) and the language data with its loader and code page
# detection (lib/). The two need each other, so they form one static library. Globbed, because
# the record reader base lives in io_lib/ as well.
file(GLOB SORVANE_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/io_lib/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/lib/*.cpp)
add_library(sorvane_core STATIC ${SORVANE_CORE_SOURCES})
target_include_directories(sorvane_core PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/io_lib ${CMAKE_CURRENT_SOURCE_DIR}/lib)
target_link_libraries(sorvane_core PUBLIC vorn_common Platform)
