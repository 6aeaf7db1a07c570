# SPDX-License-Identifier: Apache-2.0
# The project's warning flags in one place: every program and object of the
# project links one of these targets. TOLVANEX_WERROR (the CI preset) turns
# any warning into an error, to keep the build free of them.
option(TOLVANEX_WERROR "Treat compiler warnings as errors" OFF)

add_library(tolvanex_warnings INTERFACE)
target_compile_options(tolvanex_warnings INTERFACE -Wall -Wextra
                       $<$<BOOL:${TOLVANEX_WERROR}>:-Werror>)

# The library's own code and the tool also hear of shadowed names and of
# conversions that may lose a value.
add_library(tolvanex_strict_warnings INTERFACE)
target_link_libraries(tolvanex_strict_warnings INTERFACE tolvanex_warnings)
target_compile_options(tolvanex_strict_warnings INTERFACE -Wshadow -Wconversion
                       -Wno-sign-conversion)
