pravik_test(media_third_party_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/media_core_fakes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/third_party_rtp_test.cpp
  LIBS pravik_media PkgConfig::FFMPEG PkgConfig::FDKAAC)
