pravik_test(media_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_channel_test.cpp
  LIBS pravik_media)
