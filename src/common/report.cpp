// SPDX-License-Identifier: Apache-2.0
// The process-wide variables of diagnostics a host may set: the hook every
// report goes through, and the debug stream kept for the older interface.
#include "common/report.h"

void (*TOLVerrorLogFunc)(const char *, int, int, const char *, ...) = nullptr;
FILE *debugfile = nullptr;
