// SPDX-License-Identifier: Apache-2.0
// The library's own version, from the header's macros, which the build
// holds to the project's version.
#include "tolvanex.h"

#define TOLV_STRINGIFY_(x) #x
#define TOLV_STRINGIFY(x) TOLV_STRINGIFY_(x)

// The build passes the project's numbers; a header left behind fails here.
#if defined(TOLVANEX_BUILD_MAJOR) && (TOLVANEX_BUILD_MAJOR != TOLVANEX_VERSION_MAJOR ||            \
                                      TOLVANEX_BUILD_MINOR != TOLVANEX_VERSION_MINOR ||            \
                                      TOLVANEX_BUILD_PATCH != TOLVANEX_VERSION_PATCH)
#error "the header's version macros differ from the project's version"
#endif

const char *TOLVversion(int *major, int *minor, int *patch) {
    if (major != nullptr) *major = TOLVANEX_VERSION_MAJOR;
    if (minor != nullptr) *minor = TOLVANEX_VERSION_MINOR;
    if (patch != nullptr) *patch = TOLVANEX_VERSION_PATCH;
    return TOLV_STRINGIFY(TOLVANEX_VERSION_MAJOR) "." TOLV_STRINGIFY(
        TOLVANEX_VERSION_MINOR) "." TOLV_STRINGIFY(TOLVANEX_VERSION_PATCH);
}
