// SPDX-License-Identifier: Apache-2.0
// The URL kernels for processors with SSSE3 (every x86-64 one since 2006).
#include "url/url_paths.h"

#if defined(__x86_64__)
#define TOLV_URL_KERNEL(name) name##_ssse3
#include "url/url_x86_kernels.inc"
#endif
