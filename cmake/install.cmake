# SPDX-License-Identifier: Apache-2.0
# Installs the library with its links, the header, a pkg-config file and a
# CMake package that gives tolvanex::tolvanex.
include(CMakePackageConfigHelpers)

install(TARGETS tolvanex EXPORT tolvanexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The library finds libxml2 where the system keeps it; only programs need the
# run path to the library.
set_target_properties(tolvanex PROPERTIES INSTALL_RPATH "")

install(EXPORT tolvanexTargets NAMESPACE tolvanex::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tolvanex)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tolvanexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tolvanexConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tolvanex)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tolvanexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tolvanexConfig.cmake
              ${PROJECT_BINARY_DIR}/tolvanexConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tolvanex)

# The pkg-config file names the system's directories plainly for a /usr
# build, so that pkg-config drops them as it drops every system directory;
# elsewhere the prefix is found from where the file is installed, so that the
# tree may move (TOLVANEX_PC_RELOCATABLE).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TOLV_PC_RELOCATABLE_DEFAULT OFF)
else()
  set(TOLV_PC_RELOCATABLE_DEFAULT ON)
endif()
option(TOLVANEX_PC_RELOCATABLE "The pkg-config file finds the prefix from its own place"
       ${TOLV_PC_RELOCATABLE_DEFAULT})
if(TOLVANEX_PC_RELOCATABLE)
  string(REGEX REPLACE "[^/]+" ".." TOLV_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  set(TOLV_PC_PREFIX "\${pcfiledir}/${TOLV_PC_UP}")
  set(TOLV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TOLV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(TOLV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TOLV_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TOLV_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tolvanex.pc.in ${PROJECT_BINARY_DIR}/tolvanex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tolvanex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
