add_executable(bench_io_thread ${CMAKE_CURRENT_LIST_DIR}/io_thread.cpp)
target_link_libraries(bench_io_thread PRIVATE pravik_core benchmark::benchmark_main)
