/* SPDX-License-Identifier: Apache-2.0 */
/* What the drivers of the docs/ examples share: a checking macro and file
 * writing. Each driver runs in an empty scratch directory. */
#ifndef TOLV_DOC_DRIVER_H
#define TOLV_DOC_DRIVER_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int driver_failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++driver_failures;                                                                     \
        }                                                                                          \
    } while (0)

/* Writes `text` to `path`, relative to the scratch directory the test runs in. */
static inline void driver_write(const char *path, const char *text) {
    FILE *f = fopen(path, "w");
    if (f == NULL || fputs(text, f) < 0 || fclose(f) != 0) {
        perror(path);
        exit(2);
    }
}

#endif
