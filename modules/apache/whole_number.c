/* SPDX-License-Identifier: Apache-2.0 */
/* apr_strtoi64 with the checks it leaves to its caller: it takes blanks and
 * signs first and stops at the first other byte, so both ends are held. */

#include "whole_number.h"

#include <apr_errno.h>
#include <apr_strings.h>

#include <errno.h>

int tolv_whole_number(const char *text, apr_int64_t max, apr_int64_t *value) {
    char *end = NULL;
    apr_int64_t v;
    if (text == NULL || text[0] < '0' || text[0] > '9') return 0;
    errno = 0;
    v = apr_strtoi64(text, &end, 10);
    if (errno != 0 || end == NULL || *end != '\0' || v < 0 || v > max) return 0;
    *value = v;
    return 1;
}
