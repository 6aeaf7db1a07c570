// SPDX-License-Identifier: Apache-2.0
// Probe modes of the cache rows: the heap held by a cache of N ACL files,
// and by the same ACLs loaded one by one and kept.
#include "probe.h"

#include "tolvanex.h"

#include <cstdlib>
#include <string>

namespace {

std::string page_of(const char *root, int i) {
    return std::string(root) + "/d" + std::to_string(i) + "/page";
}

// cache-held ROOT N: bytes held by a cache of ROOT/d0 ... d(N-1).
int cache_held(int argc, char **argv) {
    if (argc != 2) return 2;
    TOLVkoblInit();
    const int n = std::atoi(argv[1]);
    tolv_probe::HeapWindow heap;
    const std::size_t before = heap.held_above();
    TOLVkoblCache *cache = TOLVkoblCacheNew(static_cast<std::size_t>(n));
    long long found = 0;
    for (int i = 0; i < n; ++i) {
        TOLVkoblAclRef *ref = nullptr;
        const std::string page = page_of(argv[0], i);
        found += TOLVkoblCacheLookup(cache, page.c_str(), 0, &ref, nullptr) == TOLV_LOOKUP_FOUND;
        TOLVkoblAclRefRelease(ref);
    }
    tolv_probe::put("held", static_cast<long long>(heap.held_above() - before));
    TOLVkoblCacheStats s{};
    TOLVkoblCacheGetStats(cache, &s);
    tolv_probe::put("stats_bytes", static_cast<long long>(s.bytes));
    tolv_probe::put("found", found);
    TOLVkoblCacheFree(cache);
    return 0;
}

// acls-held ROOT N: bytes held by the same ACLs loaded and kept.
int acls_held(int argc, char **argv) {
    if (argc != 2) return 2;
    TOLVkoblInit();
    const int n = std::atoi(argv[1]);
    tolv_probe::HeapWindow heap;
    const std::size_t before = heap.held_above();
    auto **acls = static_cast<TOLVkoblAcl **>(
        std::calloc(static_cast<std::size_t>(n), sizeof(TOLVkoblAcl *)));
    long long found = 0;
    for (int i = 0; i < n; ++i) {
        const std::string page = page_of(argv[0], i);
        acls[i] = TOLVkoblAclLoadforFile(page.c_str());
        found += acls[i] != nullptr;
    }
    tolv_probe::put("held", static_cast<long long>(heap.held_above() - before));
    tolv_probe::put("found", found);
    for (int i = 0; i < n; ++i)
        TOLVkoblAclFree(acls[i]);
    std::free(acls);
    return 0;
}

tolv_probe::ModeRegistrar cache_mode("cache-held", cache_held);
tolv_probe::ModeRegistrar acls_mode("acls-held", acls_held);

} // namespace
