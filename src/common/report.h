// SPDX-License-Identifier: Apache-2.0
// Diagnostics: the host's hook and the legacy debug stream (both exported,
// defined in report.cpp), and the one way the library reports through the hook.
#ifndef TOLV_COMMON_REPORT_H
#define TOLV_COMMON_REPORT_H

#include "tolvanex.h"

// Reports through the host's hook, read afresh at each report, naming the
// reporting file and line. Arguments are not evaluated when no hook is set.
#define TOLV_REPORT(...)                                                                           \
    do {                                                                                           \
        auto tolv_hook_ = TOLVerrorLogFunc;                                                        \
        if (tolv_hook_ != nullptr) tolv_hook_(__FILE__, __LINE__, 7, __VA_ARGS__);                 \
    } while (0)

#endif
