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

string(REGEX REPLACE "[^/]+" ".." TOLV_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tolvanex.pc.in ${PROJECT_BINARY_DIR}/tolvanex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tolvanex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
