# SPDX-License-Identifier: Apache-2.0
# Copies a program of the build tree without its run path, as a package
# installs it: cmake -DFROM=... -DTO=... -P without_run_path.cmake
file(COPY_FILE "${FROM}" "${TO}")
file(RPATH_REMOVE FILE "${TO}")
