# A plain program rather than a Google Benchmark: it times calls made while a transfer runs.
add_executable(front_end_calls ${CMAKE_CURRENT_SOURCE_DIR}/front_end_calls.cpp)
target_link_libraries(front_end_calls PRIVATE kestrava_appmodel kestrava_loopback_engine)
add_dependencies(benchmarks front_end_calls)
