// SPDX-License-Identifier: Apache-2.0
// Replaces malloc and its relatives in the test program so that chosen
// allocations fail; libxml2 is given allocators that count, and fail only
// when a test asks for its allocations to fail too.
#include "malloc_fail.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <libxml/xmlmemory.h>

extern "C" {
// glibc's own entry points, called because the replacements below would recurse if they went
// through the public names.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {

// Constant initialisers keep these valid for allocations made before any constructor runs. They
// are plain variables, so the counts hold only while one thread allocates.
bool armed = false;
long fail_at = 0;
bool persistent = false;
long counted = 0;
long injected = 0;
long live = 0;
bool xml_failures = false;

// Decides for one allocation made now; true means it is to fail.
bool fail_this() {
    if (!armed) return false;
    ++counted;
    if (fail_at == 0) return false;
    // With fail_at 3 the third allocation fails, and the later ones too when persistent. Counting
    // comes before the zero check so that fail_at 0 still measures a window.
    if (counted == fail_at || (persistent && counted > fail_at)) {
        ++injected;
        errno = ENOMEM;
        return true;
    }
    return false;
}

void *counted_block(void *p) {
    if (p != nullptr) ++live;
    return p;
}

// libxml2's blocks are always counted for leaks, and refused only in the
// tests that ask for it.
void xml_free(void *p) {
    if (p != nullptr) --live;
    __libc_free(p);
}
void *xml_malloc(std::size_t n) {
    // The order of this test matters: with xml_failures off, fail_this() is not reached, so
    // libxml2's allocations do not shift which one is the k-th.
    if (xml_failures && fail_this()) return nullptr;
    return counted_block(__libc_malloc(n));
}
void *xml_realloc(void *p, std::size_t n) {
    if (p == nullptr) return xml_malloc(n);
    if (xml_failures && fail_this()) return nullptr;
    return __libc_realloc(p, n);
}
char *xml_strdup(const char *s) {
    std::size_t n = std::strlen(s) + 1;
    char *copy = static_cast<char *>(xml_malloc(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

// Priority 101 runs this before constructors without a priority, since libxml2 must not allocate a
// block with one set of functions and release it with another.
__attribute__((constructor(101))) void route_libxml2() {
    xmlMemSetup(xml_free, xml_malloc, xml_realloc, xml_strdup);
}

} // namespace

namespace inject {

void set_failure(long at, bool keep_failing) {
    fail_at = at;
    persistent = keep_failing;
}
void set_xml_failures(bool on) {
    xml_failures = on;
}
long window_allocations() {
    return counted;
}
long failures_injected() {
    return injected;
}
long live_blocks() {
    return live;
}

Window::Window() {
    // Counting restarts here, so k refers to this window alone. The destructor only disarms, which
    // leaves both counters readable afterwards.
    counted = 0;
    injected = 0;
    armed = true;
}
Window::~Window() {
    armed = false;
}

} // namespace inject

extern "C" {

void *malloc(std::size_t n) noexcept {
    if (fail_this()) return nullptr;
    return counted_block(__libc_malloc(n));
}

void *calloc(std::size_t n, std::size_t size) noexcept {
    if (fail_this()) return nullptr;
    return counted_block(__libc_calloc(n, size));
}

void *realloc(void *p, std::size_t n) noexcept {
    if (p == nullptr) return malloc(n);
    // glibc releases the block for size 0, so it leaves the live count and is not offered for
    // failure. An ordinary resize swaps one block for one and leaves live alone.
    if (n == 0) {
        --live;
        return __libc_realloc(p, 0);
    }
    if (fail_this()) return nullptr;
    return __libc_realloc(p, n);
}

void *reallocarray(void *p, std::size_t n, std::size_t size) noexcept {
    // Dividing avoids the overflow it tests for: on 64 bits, n = 2^63 with size 2 would wrap to 0.
    // This refusal does not count as an injected one.
    if (size != 0 && n > static_cast<std::size_t>(-1) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, n * size);
}

void free(void *p) noexcept {
    if (p != nullptr) --live;
    __libc_free(p);
}

void *memalign(std::size_t alignment, std::size_t n) noexcept {
    if (fail_this()) return nullptr;
    return counted_block(__libc_memalign(alignment, n));
}

void *aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
    return memalign(alignment, n);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t n) noexcept {
    void *p = memalign(alignment, n);
    // The error goes back as the return value, and *out stays untouched.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(std::size_t n) noexcept {
    return memalign(4096, n);
}

char *strdup(const char *s) noexcept {
    std::size_t n = std::strlen(s) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

char *strndup(const char *s, std::size_t max) noexcept {
    // The scan stops at max, so s needs no terminator within it: "abcdef" with max 3 gives n = 3,
    // a 4-byte block and the terminator at copy[3].
    std::size_t n = strnlen(s, max);
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

} // extern "C"
