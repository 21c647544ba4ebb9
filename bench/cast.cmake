# pravik_bench: replays a captured cast into Pravik, GStreamer, FFmpeg and a
# bare recvmsg/recvmmsg floor and prints the comparison table (make bench).
file(GLOB cast_bench_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cast/*.cpp)
add_executable(pravik_bench ${cast_bench_src})
set_target_properties(pravik_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_include_directories(pravik_bench PRIVATE ${PROJECT_SOURCE_DIR}/include)
# The library is loaded at run time (any build of it can be measured); the
# one of this tree is the default and is built with the bench.
target_compile_definitions(pravik_bench PRIVATE
                           PRAVIK_BENCH_DEFAULT_LIB="$<TARGET_FILE:pravik_lib>")
# X11: the screen probe of the player rows reads the players' pictures from
# the bench's Xvfb.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(pravik_bench PRIVATE pravik_sender PkgConfig::X11 ${CMAKE_DL_LIBS}
                                           Threads::Threads)
add_dependencies(pravik_bench pravik_lib)
if(PRAVIK_BUILD_TESTS)
  # A second or two of every tool: the capture, the replay, the floor and the
  # bench host. It holds the fixed_ports lock: the suites that check which
  # ports a receiver leaves open would see the bench host's. Its ports lie
  # below the kernel's ephemeral range (32768 up), where another test's
  # outgoing connection or port-0 bind could take one of them meanwhile,
  # and away from the test port blocks (18288, 20000-32500).
  add_test(NAME bench_smoke
           COMMAND pravik_bench run --smoke --data ${CMAKE_CURRENT_BINARY_DIR}/smoke
                   --bitrates 2000 --base-port 16588 --media-port-min 16600 --udp-port 16500)
  set_tests_properties(bench_smoke PROPERTIES TIMEOUT 120 RESOURCE_LOCK fixed_ports
                       FIXTURES_REQUIRED bench_smoke_dir)
  add_test(NAME bench_smoke_dir COMMAND ${CMAKE_COMMAND} -E make_directory
                                        ${CMAKE_CURRENT_BINARY_DIR}/smoke)
  set_tests_properties(bench_smoke_dir PROPERTIES FIXTURES_SETUP bench_smoke_dir)
endif()
