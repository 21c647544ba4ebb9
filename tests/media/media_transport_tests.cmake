pravik_test(media_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_channel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/udp_session_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cursor_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tcp_media_frame_parser_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tcp_media_session_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/media_source_filter_test.cpp
  LIBS pravik_media)
