# Helpers shared by the subsystem folders.

# pravik_layer(NAME DEPS...): a static library of every .cpp in the current
# folder (and below) that no pravik_codec of the folder claims, linked into
# libpravik.so. DEPS are lower layers and third-party targets.
function(pravik_layer name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  get_property(claimed DIRECTORY PROPERTY PRAVIK_CODEC_SOURCES)
  if(claimed)
    list(REMOVE_ITEM srcs ${claimed})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src
                                                ${PROJECT_SOURCE_DIR}/include)
  if(srcs)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src
                                              ${PROJECT_SOURCE_DIR}/include)
  endif()
endfunction()

# pravik_codec(NAME SOURCES src... DEPS dep...): a pure codec of the current
# folder as a build target of its own. It may depend on nothing above
# platform/ (and third-party parsers such as JsonCpp), so the sender, the
# fuzzers and the tests link it alone. Its sources leave the folder's layer,
# which links the codec instead (list it in the layer's DEPS).
function(pravik_codec name)
  cmake_parse_arguments(C "" "" "SOURCES;DEPS" ${ARGN})
  set(abs "")
  foreach(src ${C_SOURCES})
    list(APPEND abs ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY PRAVIK_CODEC_SOURCES ${abs})
  add_library(${name} STATIC ${abs})
  target_link_libraries(${name} PUBLIC pravik_wire ${C_DEPS})
endfunction()

# pravik_test(NAME SOURCES src... LIBS lib... [LOCK resource]): one gtest
# executable; its cases are discovered one by one. LOCK names a CTest resource
# lock for tests that bind fixed ports.
function(pravik_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pravik_test_support GTest::gtest_main GTest::gmock)
  if(T_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES RESOURCE_LOCK ${T_LOCK} TIMEOUT 120)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
