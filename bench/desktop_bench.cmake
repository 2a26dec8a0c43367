# The desktop benchmark drives the window itself (no Google Benchmark); only with Qt.
if(TARGET kestrava_desktop)
  add_executable(desktop_bench ${CMAKE_CURRENT_SOURCE_DIR}/desktop_bench.cpp)
  target_link_libraries(desktop_bench PRIVATE kestrava_desktop kestrava_desktopplugin Qt6::Test)
  add_dependencies(benchmarks desktop_bench)
endif()
