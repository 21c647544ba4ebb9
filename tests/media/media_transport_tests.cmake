pravik_test(media_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_channel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/udp_session_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/microsoft_cursor_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pravik_media_tcp_session_framing_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pravik_media_tcp_session_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media_source_filter_test.cpp
  LIBS pravik_media)
