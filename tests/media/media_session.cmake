pravik_test(media_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_session_test.cpp
  LIBS pravik_media)
