// SPDX-License-Identifier: Apache-2.0
// Sixteen threads look up and decide through one cache while another thread
// saves new versions of the ACL files: every decision must be one that a
// version current during the lookup gives (or, while a save replaces the
// file, the loader's refusal, which grants nothing), and handles stay valid
// however the files change under them.
#include "cache/cache_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolv_test;

constexpr int kFiles = 4;
constexpr int kDeciders = 16;

// Version v of every file grants one of these, so each edit changes the
// decision and the decision names the version.
const char *const kVersionPerms[] = {"read", "list", "exec", "read list", "list exec"};
constexpr TOLVkoblPerm kVersionGrants[] = {TOLV_PERM_READ, TOLV_PERM_LIST, TOLV_PERM_EXEC,
                                           TOLV_PERM_READ | TOLV_PERM_LIST,
                                           TOLV_PERM_LIST | TOLV_PERM_EXEC};
constexpr int kVersions = 5;

TEST(CacheThreads, DecisionsMatchAVersionCurrentDuringTheLookup) {
    TempDir dir;
    std::vector<std::string> acls, pages;
    for (int f = 0; f < kFiles; ++f) {
        const std::string d = "site/d" + std::to_string(f) + "/x/y";
        acls.push_back(dir.write("site/d" + std::to_string(f) + "/.kobl", acl_text("read")));
        pages.push_back(dir.write(d + "/page.html", "p"));
    }
    // Versions begun and versions completed, per file: a lookup may see any
    // version from the one completed when it starts to the one begun when it ends.
    std::atomic<int> begun[kFiles], done[kFiles];
    for (int f = 0; f < kFiles; ++f) {
        begun[f] = 0;
        done[f] = 0;
    }
    TOLVkoblCache *cache = TOLVkoblCacheNew(kFiles - 1); // too small: evictions race too
    ASSERT_NE(cache, nullptr);
    TOLVkoblUser *user = TOLVkoblUserNew(TOLVkoblCredCreate("dn:/C=XY/CN=Ann", nullptr));
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, stale{0}, decisions{0}, failed{0}, refused{0};

    std::thread editor([&] {
        for (int round = 0; round < 400; ++round) {
            const int f = round % kFiles;
            const int v = begun[f].load() + 1;
            begun[f].store(v);
            const std::string tmp = acls[f] + ".new";
            write_file(tmp, acl_text(kVersionPerms[v % kVersions]));
            std::rename(tmp.c_str(), acls[f].c_str());
            done[f].store(v);
            if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        stop = true;
    });
    std::vector<std::thread> deciders;
    for (int t = 0; t < kDeciders; ++t)
        deciders.emplace_back([&, t] {
            std::vector<TOLVkoblAclRef *> kept; // handles held across later edits
            for (long i = 0; !stop.load(); ++i) {
                const int f = static_cast<int>((t + i) % kFiles);
                const int from = done[f].load();
                TOLVkoblAclRef *ref = nullptr;
                const int r = TOLVkoblCacheLookup(cache, pages[f].c_str(), 0, &ref, nullptr);
                const TOLVkoblPerm granted = TOLVkoblAclTestUser(TOLVkoblAclRefGet(ref), user);
                const int to = begun[f].load();
                if (r != TOLV_LOOKUP_FOUND) {
                    // The loader refuses a file replaced between its look and
                    // its open, as the uncached lookup would: only while an
                    // edit is under way, and then nothing is granted.
                    if (from == to || r != TOLV_LOOKUP_UNLOADABLE || granted != 0)
                        ++failed;
                    else
                        ++refused;
                } else {
                    bool fits = false;
                    for (int v = from; v <= to && !fits; ++v)
                        fits = granted == kVersionGrants[v % kVersions];
                    if (!fits) ++wrong;
                }
                ++decisions;
                if (i % 64 == 0 && ref != nullptr) {
                    kept.push_back(ref);
                } else {
                    TOLVkoblAclRefRelease(ref);
                }
                // A handle taken long ago still decides as it did.
                if (kept.size() > 8) {
                    const TOLVkoblAcl *old = TOLVkoblAclRefGet(kept.front());
                    if (TOLVkoblAclTestUser(old, user) == 0) ++stale;
                    TOLVkoblAclRefRelease(kept.front());
                    kept.erase(kept.begin());
                }
            }
            for (TOLVkoblAclRef *ref : kept)
                TOLVkoblAclRefRelease(ref);
        });
    editor.join();
    for (std::thread &t : deciders)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(decisions.load(), 1000);
    EXPECT_LT(refused.load(), decisions.load() / 10);
    TOLVkoblCacheStats s{};
    ASSERT_EQ(TOLVkoblCacheGetStats(cache, &s), 1);
    EXPECT_GT(s.hits, 0u);
    EXPECT_GT(s.reloads, 0u);
    EXPECT_GT(s.evictions, 0u);
    EXPECT_LE(s.entries, static_cast<uint64_t>(kFiles - 1));
    TOLVkoblCacheFree(cache);
    TOLVkoblUserFree(user);
}

} // namespace
