pravik_test(media_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/media_core_fakes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/h264_rtp_stream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/aac_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jitter_buffer_test.cpp
  LIBS pravik_media)
