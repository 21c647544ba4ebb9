add_executable(bench_udp_receive ${CMAKE_CURRENT_LIST_DIR}/udp_receive.cpp)
target_link_libraries(bench_udp_receive PRIVATE pravik_media benchmark::benchmark_main)
