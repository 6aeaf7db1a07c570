// SPDX-License-Identifier: Apache-2.0
// The DN-list cache: the uncached walk's answers, an unchanged tree answered
// from what is held with nothing read, the bound, lists too large to hold,
// and the arguments that give no walk at all.
#include "cache/cache_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolv_test;

// The result and the lists given, in the walk's order, which follows the
// listings: tests that name lists compare them sorted.
struct Loaded {
    int result;
    std::string creds;
    bool operator==(const Loaded &) const = default;
};

std::string sorted(const std::string &creds) {
    std::vector<std::string> names;
    for (std::size_t at = 0, end; (end = creds.find(';', at)) != std::string::npos; at = end + 1)
        names.push_back(creds.substr(at, end - at + 1));
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names)
        out += n;
    return out;
}

Loaded load(TOLVkoblDNlistCache *cache, const char *dn, const char *searchpath) {
    TOLVkoblUser *user = nullptr;
    if (dn != nullptr) user = TOLVkoblUserNew(TOLVkoblCredCreate(dn, nullptr));
    Loaded out{cache != nullptr ? TOLVkoblDNlistCacheLoad(cache, user, searchpath)
                                : TOLVkoblUserLoadDNlists(user, searchpath),
               ""};
    if (user != nullptr)
        for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next)
            out.creds += std::string(c->auri) + ";";
    TOLVkoblUserFree(user);
    return out;
}

TOLVkoblCacheStats stats(const TOLVkoblDNlistCache *cache) {
    TOLVkoblCacheStats s{};
    EXPECT_EQ(TOLVkoblDNlistCacheGetStats(cache, &s), 1);
    return s;
}

TEST(DnlistCache, UnchangedTreeIsAnsweredFromWhatIsHeld) {
    TempDir dir;
    dir.write("lists/https%3A%2F%2Fexample.org%2Fstaff", "/C=XY/CN=Ann\n/C=XY/CN=Bo\n");
    dir.write("lists/sub/team", "x\r\n/C=XY/CN=Bo");
    dir.write("lists/sub/tiny", "x");
    dir.mkdir("empty");
    const std::string path = dir.at("lists") + ":" + dir.at("empty");
    let_stamps_settle();
    DnlistCache cache(TOLVkoblDNlistCacheNew(16));
    for (const char *dn : {"dn:/C=XY/CN=Ann", "dn:/C=XY/CN=Bo", "dn:/C=XY/CN=Cy"})
        EXPECT_EQ(load(cache.get(), dn, path.c_str()), load(nullptr, dn, path.c_str())) << dn;
    EXPECT_EQ(sorted(load(cache.get(), "dn:/C=XY/CN=Bo", path.c_str()).creds),
              "https://example.org/staff;team;");
    // Three directories and two lists read once; "tiny" is shorter than every
    // name asked for, so it was never read, as the walk never reads it.
    TOLVkoblCacheStats s = stats(cache.get());
    EXPECT_EQ(s.misses, 5u);
    EXPECT_EQ(s.reloads, 0u);
    EXPECT_EQ(s.entries, 5u);
    EXPECT_GT(s.bytes, 0u);
    const uint64_t hits = s.hits;
    load(cache.get(), "dn:/C=XY/CN=Ann", path.c_str());
    s = stats(cache.get());
    EXPECT_EQ(s.hits, hits + 5);
    EXPECT_EQ(s.misses, 5u);

    // A list changed, one appeared, one vanished: each seen on the next call.
    write_file(dir.at("lists/sub/team"), "/C=XY/CN=Ann\n");
    EXPECT_EQ(sorted(load(cache.get(), "dn:/C=XY/CN=Ann", path.c_str()).creds),
              "https://example.org/staff;team;");
    dir.write("empty/new", "/C=XY/CN=Ann\n");
    EXPECT_EQ(load(cache.get(), "dn:/C=XY/CN=Ann", path.c_str()),
              load(nullptr, "dn:/C=XY/CN=Ann", path.c_str()));
    ASSERT_EQ(::unlink(dir.at("lists/https%3A%2F%2Fexample.org%2Fstaff").c_str()), 0);
    EXPECT_EQ(sorted(load(cache.get(), "dn:/C=XY/CN=Ann", path.c_str()).creds), "new;team;");
    EXPECT_GT(stats(cache.get()).reloads, 0u);
}

TEST(DnlistCache, BoundAndACacheThatHoldsNothing) {
    TempDir dir;
    for (int i = 0; i < 6; ++i)
        dir.write("lists/l" + std::to_string(i), "/C=XY/CN=Ann\n");
    const std::string path = dir.at("lists");
    let_stamps_settle();
    const Loaded want = load(nullptr, "dn:/C=XY/CN=Ann", path.c_str());
    for (size_t size : {0, 1, 3}) {
        SCOPED_TRACE(size);
        DnlistCache cache(TOLVkoblDNlistCacheNew(size));
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(load(cache.get(), "dn:/C=XY/CN=Ann", path.c_str()), want);
        const TOLVkoblCacheStats s = stats(cache.get());
        EXPECT_LE(s.entries, size);
        if (size == 0) {
            EXPECT_EQ(s.hits, 0u);
            EXPECT_EQ(s.bytes, 0u);
        } else {
            EXPECT_GT(s.evictions, 0u);
        }
    }
}

TEST(DnlistCache, ListsTooLargeToHoldAreReadEachTime) {
    TempDir dir;
    std::string big(17 * 1024 * 1024, 'x');
    big += "\n/C=XY/CN=Ann\n";
    dir.write("lists/big", big);
    const std::string path = dir.at("lists");
    let_stamps_settle();
    DnlistCache cache(TOLVkoblDNlistCacheNew(16));
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(load(cache.get(), "dn:/C=XY/CN=Ann", path.c_str()), (Loaded{1, "big;"}));
    const TOLVkoblCacheStats s = stats(cache.get());
    EXPECT_EQ(s.entries, 1u); // the directory alone
    EXPECT_LT(s.bytes, 1024u * 1024u);
}

TEST(DnlistCache, ArgumentsThatGiveNoWalk) {
    TempDir dir;
    dir.write("lists/staff", "/C=XY/CN=Ann\n");
    const std::string path = dir.at("lists");
    DnlistCache cache(TOLVkoblDNlistCacheNew(4));
    EXPECT_EQ(load(nullptr, "dn:/C=XY/CN=Ann", path.c_str()).result, 1);
    // A null cache cannot tell: deny.
    TOLVkoblUser *user = TOLVkoblUserNew(TOLVkoblCredCreate("dn:/C=XY/CN=Ann", nullptr));
    EXPECT_EQ(TOLVkoblDNlistCacheLoad(nullptr, user, path.c_str()), 0);
    EXPECT_EQ(user->creds->next, nullptr);
    TOLVkoblUserFree(user);
    EXPECT_EQ(TOLVkoblDNlistCacheLoad(cache.get(), nullptr, path.c_str()), 1);
    EXPECT_EQ(load(cache.get(), "fqan:/vo", path.c_str()), (Loaded{1, ""}));
    EXPECT_EQ(load(cache.get(), "dn:/C=XY/CN=Ann", ""), (Loaded{1, ""}));
    // A name holding a line end is in no list.
    EXPECT_EQ(load(cache.get(), "dn:/C=XY/CN=Ann%0A", path.c_str()), (Loaded{1, ""}));
    // The search path defaults as the walk's does.
    EnvGuard env("TOLV_DN_LISTS", path);
    EXPECT_EQ(load(cache.get(), "dn:/C=XY/CN=Ann", nullptr), (Loaded{1, "staff;"}));
    EXPECT_EQ(TOLVkoblDNlistCacheGetStats(nullptr, nullptr), 0);
    TOLVkoblDNlistCacheFree(nullptr);
}

} // namespace
