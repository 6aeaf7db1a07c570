// SPDX-License-Identifier: Apache-2.0
// Helpers for tests of the response body: a body that releases its chunks,
// its texts joined as counted, and a check for builds that need address space.
#ifndef TOLV_TEST_HTTP_BODY_FIXTURE_H
#define TOLV_TEST_HTTP_BODY_FIXTURE_H

#include "tolvanex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tolv_test {

// A body released with the library's own operation, so leak checks stay clean.
struct OwnedBody {
    TOLVhttpBody body;
    OwnedBody() { TOLVhttpBodyInit(&body); }
    ~OwnedBody() { TOLVhttpBodyFree(&body); }
    OwnedBody(const OwnedBody &) = delete;
    OwnedBody &operator=(const OwnedBody &) = delete;
    TOLVhttpBody *operator->() { return &body; }
    TOLVhttpBody *get() { return &body; }

    // Each chunk's text up to its terminator, in list order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const TOLVhttpChunk *c = body.first; c != nullptr; c = c->next)
            out.emplace_back(c->text);
        return out;
    }
    std::string joined() const {
        std::string out;
        for (const auto &t : texts())
            out += t;
        return out;
    }
};

// Sanitizers and valgrind reserve far more address space than a small
// RLIMIT_AS allows, so tests that set one run in the plain build only.
inline bool address_space_limits_usable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#endif
#endif
    const char *preload = std::getenv("LD_PRELOAD");
    return preload == nullptr || std::strstr(preload, "vgpreload") == nullptr;
#endif
}

} // namespace tolv_test

#endif
