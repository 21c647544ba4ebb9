# The pure media codecs alone: no IO layer, no ACE.
pravik_test(media_codec_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/media_core_fakes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/h264_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/h264_depacketizer_test.cpp
  LIBS pravik_media_codec)
