/* SPDX-License-Identifier: Apache-2.0 */
/* Counts the bytes the probe process holds from malloc, and their peak, by
 * standing in for the allocator's entry points and forwarding to glibc's. */
#include "heap_meter.h"

#include <errno.h>
#include <malloc.h>
#include <stddef.h>
#include <unistd.h>

/* Replaces the allocation functions for the whole process and forwards to glibc under these names.
   Blocks are counted by usable size when handed out and again when returned, so no size has to be
   stored. The counters are plain variables without locking. */
extern void *__libc_malloc(size_t size);
extern void __libc_free(void *ptr);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static size_t live_bytes;
static size_t peak_bytes;

static void *taken(void *p) {
    if (p != NULL) {
        live_bytes += malloc_usable_size(p);
        if (live_bytes > peak_bytes) peak_bytes = live_bytes;
    }
    return p;
}

static void given_back(void *p) {
    if (p != NULL) live_bytes -= malloc_usable_size(p);
}

void *malloc(size_t size) {
    return taken(__libc_malloc(size));
}

void free(void *ptr) {
    /* Must come before the release, because the size is read from the block itself. */
    given_back(ptr);
    __libc_free(ptr);
}

void *calloc(size_t count, size_t size) {
    return taken(__libc_calloc(count, size));
}

void *realloc(void *ptr, size_t size) {
    /* Read now, since the old block may be gone after the call. */
    size_t before = ptr != NULL ? malloc_usable_size(ptr) : 0;
    void *p = __libc_realloc(ptr, size);
    if (p == NULL) return NULL; /* the old block is still held */
    /* Taken off first, so that growing 104 bytes to 200 raises the peak to 200 and not 304. */
    live_bytes -= before;
    return taken(p);
}

void *memalign(size_t alignment, size_t size) {
    return taken(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size) {
    return taken(__libc_memalign(alignment, size));
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = taken(__libc_memalign(alignment, size));
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size) {
    return taken(__libc_memalign((size_t)sysconf(_SC_PAGESIZE), size));
}

size_t tolv_heap_live(void) {
    return live_bytes;
}

size_t tolv_heap_peak(void) {
    return peak_bytes;
}

void tolv_heap_reset_peak(void) {
    /* Restarts from what is held now, so the peak is never below the live count. */
    peak_bytes = live_bytes;
}
