# The History tab's main-thread costs with a large history; drives the window itself, only with Qt.
if(TARGET kestrava_desktop)
  add_executable(history_screen_bench ${CMAKE_CURRENT_SOURCE_DIR}/history_screen_bench.cpp)
  target_link_libraries(history_screen_bench PRIVATE kestrava_desktop kestrava_desktopplugin
    kestrava_loopback_engine Qt6::Test)
  add_dependencies(benchmarks history_screen_bench)
endif()
