# Installation: the shared library with its SONAME links, the public header,
# the two programs with their manual pages, a pkg-config file, a CMake
# package, and a Debian package through CPack (`make deb`).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PRAVIK_LIB_VERSION 1.0.0)
set(PRAVIK_LIB_SOVERSION 1)

set_target_properties(pravik_lib PROPERTIES VERSION ${PRAVIK_LIB_VERSION}
                                            SOVERSION ${PRAVIK_LIB_SOVERSION}
                                            EXPORT_NAME pravik)
install(TARGETS pravik_lib EXPORT PravikTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pravik/pravik.h
              ${PROJECT_SOURCE_DIR}/include/pravik/pravik_defaults.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pravik)
install(TARGETS pravik_demo pravik_cast RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The GStreamer plugin: into GStreamer's own plugin folder when the prefix is
# GStreamer's (/usr, as in the Debian package), else into
# PREFIX/lib/gstreamer-1.0 (found with GST_PLUGIN_PATH). The choice is made
# when installing, since the package is staged with its own prefix.
if(TARGET gstpravik)
  pkg_get_variable(GST_SYSTEM_PREFIX gstreamer-1.0 prefix)
  pkg_get_variable(GST_SYSTEM_PLUGINS_DIR gstreamer-1.0 pluginsdir)
  file(RELATIVE_PATH gst_system_plugin_subdir ${GST_SYSTEM_PREFIX} ${GST_SYSTEM_PLUGINS_DIR})
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"${GST_SYSTEM_PREFIX}\")
      set(PRAVIK_GST_PLUGIN_DIR ${gst_system_plugin_subdir})
    else()
      set(PRAVIK_GST_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0)
    endif()")
  install(TARGETS gstpravik LIBRARY DESTINATION "\${PRAVIK_GST_PLUGIN_DIR}")
endif()

# Manual pages, generated from each program's --help so they never drift.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_pages)
  set(pravik_demo_what "receive screen casts and show each in a window")
  set(pravik_cast_what "cast a test pattern or a file to a Pravik receiver")
  foreach(prog pravik_demo pravik_cast)
    set(page ${PROJECT_BINARY_DIR}/man/${prog}.1)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND timeout 20 ${HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PRAVIK_LIB_VERSION} --section=1
              --source=Pravik "--name=${${prog}_what}" --output=${page} $<TARGET_FILE:${prog}>
      DEPENDS ${prog}
      COMMENT "Manual page of ${prog}")
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(pravik_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no manual pages are built or installed")
endif()

# pkg-config: the prefix is found relative to the .pc file, so the same file
# serves any install prefix (a staging tree, /usr, /usr/local).
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR /${pc_dir} /)
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/pravik.pc.in ${PROJECT_BINARY_DIR}/pravik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pravik.pc DESTINATION ${pc_dir})

# CMake package: find_package(Pravik 1.0) -> Pravik::pravik.
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Pravik)
install(EXPORT PravikTargets NAMESPACE Pravik:: DESTINATION ${cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PravikConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/PravikConfig.cmake
                              INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PravikConfigVersion.cmake
                                 VERSION ${PRAVIK_LIB_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PravikConfig.cmake
              ${PROJECT_BINARY_DIR}/PravikConfigVersion.cmake
        DESTINATION ${cmake_dir})

# Debian package. Its dependencies are computed by dpkg-shlibdeps from the
# libraries the installed binaries link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pravik)
set(CPACK_PACKAGE_VERSION ${PRAVIK_LIB_VERSION})
set(CPACK_PACKAGE_CONTACT "Pravik developers <pravik@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen-casting receiver kit: library, player and sender")
set(CPACK_PACKAGE_DESCRIPTION
    "A receiver library for screen-casting senders (Pellor and Pravik2 control protocols, H.264\n and AAC-LD over RTP), the pravik_demo player, the pravik_cast sender and the GStreamer source\n pravikcastsrc.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
