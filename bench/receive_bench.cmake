# The receive benchmark drives the receiver with the tests' in-process sender.
kestrava_benchmark(receive_bench DEPS kestrava_quicktransfer)
target_include_directories(receive_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
