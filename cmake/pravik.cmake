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
  foreach(src ${T_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY PRAVIK_TEST_SOURCES ${abs})
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} pravik_test_support GTest::gtest_main GTest::gmock)
  # PRAVIK_TEST_ENVIRONMENT: one VAR=value the sanitizer builds give every test.
  set(env "")
  if(PRAVIK_TEST_ENVIRONMENT)
    set(env ENVIRONMENT "${PRAVIK_TEST_ENVIRONMENT}")
  endif()
  if(T_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES RESOURCE_LOCK ${T_LOCK} TIMEOUT 120 ${env})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${env})
  endif()
endfunction()

# pravik_check_links(TARGET ALLOW name...): fails the configuration when
# TARGET links, directly or through its dependencies, a project target
# (pravik_*) not listed in ALLOW. Keeps the sender off the receiver's layers.
function(pravik_check_links target)
  cmake_parse_arguments(K "" "" "ALLOW" ${ARGN})
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    set(deps "")
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(more ${current} ${prop})
      if(more)
        list(APPEND deps ${more})
      endif()
    endforeach()
    foreach(dep ${deps})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(aliased ${dep} ALIASED_TARGET)
      if(aliased)
        set(dep ${aliased})
      endif()
      if(dep MATCHES "^pravik" AND NOT dep IN_LIST K_ALLOW)
        message(FATAL_ERROR "${target} must not link ${dep} (reached through ${current})")
      endif()
      list(APPEND pending ${dep})
    endforeach()
  endwhile()
endfunction()
