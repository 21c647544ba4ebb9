pravik_test(channel_stats_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_stats_test.cpp
  LIBS pravik_media)
