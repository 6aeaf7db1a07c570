/* SPDX-License-Identifier: Apache-2.0 */
/* Heap accounting of the probe process: bytes held from malloc now, and the
 * most held since the last reset. Single-threaded use only. */
#ifndef TOLV_BENCH_HEAP_METER_H
#define TOLV_BENCH_HEAP_METER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t tolv_heap_live(void);
size_t tolv_heap_peak(void);
void tolv_heap_reset_peak(void);

#ifdef __cplusplus
}
#endif

#endif
