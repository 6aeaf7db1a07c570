# SPDX-License-Identifier: Apache-2.0
# Installed programs find the installed library through a run path relative to
# themselves, so an install into a prefix of one's own runs without
# LD_LIBRARY_PATH, wherever the prefix is moved. System prefixes get none: the
# dynamic loader searches them already, and distributions forbid run paths.
set(TOLV_SYSTEM_PREFIXES "/" "/usr")
if(NOT CMAKE_INSTALL_PREFIX IN_LIST TOLV_SYSTEM_PREFIXES AND NOT CMAKE_SKIP_INSTALL_RPATH)
  file(RELATIVE_PATH TOLV_BIN_TO_LIB "/prefix/${CMAKE_INSTALL_BINDIR}"
       "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${TOLV_BIN_TO_LIB}")
endif()
