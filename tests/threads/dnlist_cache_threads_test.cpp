// SPDX-License-Identifier: Apache-2.0
// Sixteen threads load DN lists through one cache, too small for the trees,
// while another thread saves new versions of two lists: every load must give
// a state of the lists current during the call, and after the writer stops
// the cache must agree with the uncached walk.
#include "cache/cache_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolv_test;

constexpr int kLoaders = 16;
constexpr const char *kAnn = "/C=XY/CN=Ann";

// The lists the user was given, by name.
std::string loaded(TOLVkoblDNlistCache *cache, const std::string &searchpath, int *result) {
    TOLVkoblUser *user = TOLVkoblUserNew(TOLVkoblCredCreate("dn:/C=XY/CN=Ann", nullptr));
    *result = cache != nullptr ? TOLVkoblDNlistCacheLoad(cache, user, searchpath.c_str())
                               : TOLVkoblUserLoadDNlists(user, searchpath.c_str());
    std::string out;
    for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next)
        out += std::string(c->auri) + ";";
    TOLVkoblUserFree(user);
    return out;
}

TEST(DnlistCacheThreads, LoadsSeeACurrentStateOfTheLists) {
    TempDir dir;
    // "staff" and "team" each hold Ann or not; "fixed" always does.
    dir.write("lists/fixed", std::string(kAnn) + "\n");
    dir.write("lists/sub/staff", "nobody\n");
    dir.write("lists/team", "nobody\n");
    for (int i = 0; i < 20; ++i)
        dir.write("lists/sub/other" + std::to_string(i), "nobody\n");
    const std::string searchpath = dir.at("lists");
    TOLVkoblDNlistCache *cache = TOLVkoblDNlistCacheNew(8);
    ASSERT_NE(cache, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, loads{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < kLoaders; ++t)
        loaders.emplace_back([&] {
            while (!stop.load()) {
                int result = -1;
                const std::string got = loaded(cache, searchpath, &result);
                // Order follows the listing; membership is what may vary.
                const bool fixed = got.find("fixed;") != std::string::npos;
                std::size_t count = 0;
                for (std::size_t at = 0; (at = got.find(';', at)) != std::string::npos; ++at)
                    ++count;
                const std::size_t known = fixed + (got.find("staff;") != std::string::npos) +
                                          (got.find("team;") != std::string::npos);
                if (result != 1 || !fixed || count != known) ++wrong;
                ++loads;
            }
        });
    std::thread writer([&] {
        // Valgrind's tools run one thread at a time, and the loaders would
        // keep the writer waiting for minutes.
        const int saves = rounds(300);
        for (int round = 0; round < saves; ++round) {
            for (const char *list : {"lists/sub/staff", "lists/team"}) {
                // Written beside the lists, so that no half-made list is walked.
                write_file(dir.at("tmp"),
                           round % 2 ? std::string(kAnn) + "\n" : std::string("nobody\n"));
                std::rename(dir.at("tmp").c_str(), dir.at(list).c_str());
            }
            if (round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop = true;
    });
    writer.join();
    for (std::thread &t : loaders)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << loads.load() << " loads";
    EXPECT_GT(loads.load(), 0);

    // Settled, the cache answers as the walk does, from what it holds.
    let_stamps_settle();
    int want_result = -1, got_result = -1;
    const std::string want = loaded(nullptr, searchpath, &want_result);
    EXPECT_EQ(loaded(cache, searchpath, &got_result), want);
    EXPECT_EQ(got_result, want_result);
    TOLVkoblCacheStats s{};
    TOLVkoblDNlistCacheGetStats(cache, &s);
    EXPECT_LE(s.entries, 8u);
    EXPECT_GT(s.hits + s.misses, 0u);
    TOLVkoblDNlistCacheFree(cache);
}

} // namespace
