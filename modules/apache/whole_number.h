/* SPDX-License-Identifier: Apache-2.0 */
/* Whole numbers as directives and request variables give them: digits only,
 * read by APR, within a bound. */
#ifndef TOLV_WHOLE_NUMBER_H
#define TOLV_WHOLE_NUMBER_H

#include <apr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 and *value set when `text` is one or more decimal digits (no sign, no
 * blank) naming a number from 0 to `max`; else 0 and *value untouched. */
int tolv_whole_number(const char *text, apr_int64_t max, apr_int64_t *value);

#ifdef __cplusplus
}
#endif

#endif
