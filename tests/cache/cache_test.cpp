// SPDX-License-Identifier: Apache-2.0
// The ACL cache against the uncached lookups: reuse only of unchanged files,
// every kind of change seen at once, broken files, the bound and its
// evictions, handles outliving the cache, refusals and the diagnostics.
#include "cache/cache_support.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include <cstdarg>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using namespace tolv_test;
using tolv_test::User;

TEST(Cache, UnchangedFileIsReusedAndEveryChangeIsSeen) {
    TempDir dir;
    const std::string acl = dir.write("site/.kobl", acl_text("read"));
    const std::string page = dir.write("site/a/b/page.html", "x");
    let_stamps_settle();
    Cache cache(TOLVkoblCacheNew(8));
    int r;
    EXPECT_EQ(cached(cache.get(), page, false, &r), uncached(page, false));
    EXPECT_EQ(r, TOLV_LOOKUP_FOUND);
    EXPECT_EQ(cached(cache.get(), page, false).name, acl);
    TOLVkoblCacheStats s = stats_of(cache.get());
    EXPECT_EQ(s.misses, 1u);
    EXPECT_EQ(s.hits, 1u);
    EXPECT_EQ(s.entries, 1u);
    EXPECT_GT(s.bytes, 0u);

    // Same handle while unchanged: the ACL is shared, not copied.
    TOLVkoblAclRef *one = nullptr, *two = nullptr;
    ASSERT_EQ(TOLVkoblCacheLookup(cache.get(), page.c_str(), 0, &one, nullptr), TOLV_LOOKUP_FOUND);
    ASSERT_EQ(TOLVkoblCacheLookup(cache.get(), page.c_str(), 0, &two, nullptr), TOLV_LOOKUP_FOUND);
    EXPECT_EQ(TOLVkoblAclRefGet(one), TOLVkoblAclRefGet(two));

    // A save that renames over the file.
    write_file(dir.at("new"), acl_text("read list"));
    ASSERT_EQ(::rename(dir.at("new").c_str(), acl.c_str()), 0);
    EXPECT_EQ(cached(cache.get(), page, false), uncached(page, false));
    EXPECT_EQ(stats_of(cache.get()).reloads, 1u);
    // The handle taken before the save still holds the old ACL.
    EXPECT_EQ(printed(TOLVkoblAclRefGet(one)), printed(TOLVkoblAclRefGet(two)));
    EXPECT_NE(printed(TOLVkoblAclRefGet(one)), uncached(page, false).acl);
    TOLVkoblAclRefRelease(one);
    TOLVkoblAclRefRelease(two);

    // An in-place rewrite of the same size with the modification time put
    // back, right after the file was read: only the change time tells.
    let_stamps_settle();
    EXPECT_EQ(cached(cache.get(), page, false), uncached(page, false)); // settled, then held
    struct stat before;
    ASSERT_EQ(::stat(acl.c_str(), &before), 0);
    const std::string same_size = acl_text("read exec");
    ASSERT_EQ(same_size.size(), acl_text("read list").size());
    int fd = ::open(acl.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, same_size.data(), same_size.size(), 0),
              static_cast<ssize_t>(same_size.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    const Answer now = cached(cache.get(), page, false);
    EXPECT_EQ(now, uncached(page, false));
    EXPECT_NE(now.acl.find("exec"), std::string::npos) << now.acl;

    // A per-file ACL appearing governs at once; its removal hands back.
    const std::string own = dir.write("site/a/b/.kobl:page.html", acl_text("admin"));
    EXPECT_EQ(cached(cache.get(), page, false), uncached(page, false));
    EXPECT_EQ(cached(cache.get(), page, false).name, own);
    // The directory walk for XACML passes over per-file ACLs.
    EXPECT_EQ(cached(cache.get(), page, true), uncached(page, true));
    EXPECT_EQ(cached(cache.get(), page, true).name, acl);
    ASSERT_EQ(::unlink(own.c_str()), 0);
    EXPECT_EQ(cached(cache.get(), page, false).name, acl);

    // Deleted: nothing governs.
    ASSERT_EQ(::unlink(acl.c_str()), 0);
    EXPECT_EQ(cached(cache.get(), page, false, &r), uncached(page, false));
    EXPECT_EQ(r, TOLV_LOOKUP_NONE);
}

TEST(Cache, RecentlyChangedFileIsLoadedAgainUntilItsStampsSettle) {
    // A change in the clock tick of a read could leave every stamp as it
    // was, so a file changed that recently is not reused.
    TempDir dir;
    dir.write("d/.kobl", acl_text("read"));
    const std::string page = dir.at("d/p");
    Cache cache(TOLVkoblCacheNew(4));
    // How many of these first lookups come while the file is still fresh
    // depends on how fast they run (valgrind slows them past the window), so
    // only the settled reuse is counted.
    cached(cache.get(), page, false);
    cached(cache.get(), page, false);
    let_stamps_settle();
    const std::uint64_t hits_before = stats_of(cache.get()).hits;
    cached(cache.get(), page, false); // loaded once more if it was last loaded fresh
    cached(cache.get(), page, false);
    EXPECT_GE(stats_of(cache.get()).hits, hits_before + 1);

    // Rewritten in place right after each read, same size and modification
    // time: every lookup still sees the content of the moment.
    const std::string acl = dir.at("d/.kobl");
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(cached(cache.get(), page, false), uncached(page, false)) << i;
        struct stat st;
        ASSERT_EQ(::stat(acl.c_str(), &st), 0);
        const std::string next = acl_text(i % 2 ? "read" : "list");
        const int fd = ::open(acl.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, next.data(), next.size(), 0), static_cast<ssize_t>(next.size()));
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
        ::close(fd);
        EXPECT_EQ(cached(cache.get(), page, false), uncached(page, false)) << i;
    }
}

// A link switched to another ACL file after the walk looked at it and before
// the loader opened it (here from the loader's first report, which comes in
// between): what was read must be held under the stamps of the file read, so
// once the link is back the cache answers with the first file's ACL again.
std::string switch_link, switch_to;

void switch_link_once(const char *, int, int, const char *format, ...) {
    if (switch_link.empty() || std::strstr(format, "starting") == nullptr) return;
    const std::string next = switch_link + "-next";
    ::unlink(next.c_str());
    if (::symlink(switch_to.c_str(), next.c_str()) == 0)
        ::rename(next.c_str(), switch_link.c_str());
    switch_link.clear();
}

TEST(Cache, ALinkSwitchedDuringALoadNeverPairsOneFileWithAnother) {
    TempDir dir;
    dir.write("d/acl-a", acl_text("list"));
    dir.write("d/acl-b", acl_text("read"));
    const std::string link = dir.at("d/.kobl");
    ASSERT_EQ(::symlink("acl-a", link.c_str()), 0);
    let_stamps_settle();
    const std::string page = dir.at("d/p");
    const Answer with_a = uncached(page, false);
    Cache cache(TOLVkoblCacheNew(4));

    switch_link = link;
    switch_to = "acl-b";
    TOLVerrorLogFunc = switch_link_once;
    const Answer during = cached(cache.get(), page, false);
    TOLVerrorLogFunc = nullptr;
    TOLVkoblAcl *b = TOLVkoblAclLoadFile(dir.at("d/acl-b").c_str());
    EXPECT_EQ(during.acl, printed(b)); // the loader read the file switched to
    TOLVkoblAclFree(b);

    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink("acl-a", link.c_str()), 0);
    let_stamps_settle();
    EXPECT_EQ(cached(cache.get(), page, false), with_a);
    EXPECT_EQ(cached(cache.get(), page, false), uncached(page, false));
}

TEST(Cache, BrokenFileIsRefusedRememberedAndReadAgainWhenMended) {
    TempDir dir;
    const std::string acl = dir.write("d/.kobl", "<kobl><entry>");
    const std::string page = dir.at("d/p");
    let_stamps_settle();
    Cache cache(TOLVkoblCacheNew(4));
    int r;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cached(cache.get(), page, false, &r), uncached(page, false));
        EXPECT_EQ(r, TOLV_LOOKUP_UNLOADABLE);
    }
    TOLVkoblCacheStats s = stats_of(cache.get());
    EXPECT_EQ(s.misses, 1u);
    EXPECT_EQ(s.hits, 2u); // remembered, not parsed again
    EXPECT_EQ(cached(cache.get(), page, false).name, acl);

    write_file(acl, acl_text("read"));
    EXPECT_EQ(cached(cache.get(), page, false, &r), uncached(page, false));
    EXPECT_EQ(r, TOLV_LOOKUP_FOUND);

    // Made unreadable: a change of status, so read again, and refused.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(acl.c_str(), 0), 0);
        EXPECT_EQ(cached(cache.get(), page, false, &r), uncached(page, false));
        EXPECT_EQ(r, TOLV_LOOKUP_UNLOADABLE);
    }
}

TEST(Cache, BoundEvictsTheLeastRecentlyUsedAndHandlesOutliveTheCache) {
    TempDir dir;
    std::vector<std::string> pages;
    for (const char *d : {"a", "b", "c"}) {
        dir.write(std::string(d) + "/.kobl", acl_text("read"));
        pages.push_back(dir.at(std::string(d) + "/p"));
    }
    let_stamps_settle();
    TOLVkoblCache *cache = TOLVkoblCacheNew(2);
    ASSERT_NE(cache, nullptr);
    TOLVkoblAclRef *kept = nullptr;
    ASSERT_EQ(TOLVkoblCacheLookup(cache, pages[0].c_str(), 0, &kept, nullptr), TOLV_LOOKUP_FOUND);
    cached(cache, pages[1], false);
    cached(cache, pages[0], false); // a is now more recent than b
    cached(cache, pages[2], false); // evicts b
    TOLVkoblCacheStats s = stats_of(cache);
    EXPECT_EQ(s.entries, 2u);
    EXPECT_EQ(s.evictions, 1u);
    EXPECT_EQ(s.misses, 3u);
    cached(cache, pages[0], false);
    EXPECT_EQ(stats_of(cache).hits, 2u);
    cached(cache, pages[1], false);
    EXPECT_EQ(stats_of(cache).misses, 4u) << "b should have been the one evicted";
    const TOLVkoblCacheStats full = stats_of(cache);

    // Bytes go back down as entries leave: a bound of one, many evictions.
    TOLVkoblCache *small = TOLVkoblCacheNew(1);
    cached(small, pages[0], false);
    const uint64_t one_entry = stats_of(small).bytes;
    for (int i = 1; i <= 50; ++i)
        cached(small, pages[i % 2], false);
    EXPECT_EQ(stats_of(small).evictions, 50u);
    EXPECT_EQ(stats_of(small).entries, 1u);
    EXPECT_LT(stats_of(small).bytes, one_entry * 3 / 2);
    EXPECT_GT(full.bytes, one_entry * 3 / 2);
    TOLVkoblCacheFree(small);

    TOLVkoblCacheFree(cache);
    // The ACL of a handle held across the release is intact.
    EXPECT_EQ(printed(TOLVkoblAclRefGet(kept)), uncached(pages[0], false).acl);
    TOLVkoblAclRefRelease(kept);
}

TEST(Cache, ZeroBoundHoldsNothingAndLoadsEveryTime) {
    TempDir dir;
    dir.write("d/.kobl", acl_text("read"));
    const std::string page = dir.at("d/p");
    let_stamps_settle();
    Cache cache(TOLVkoblCacheNew(0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cached(cache.get(), page, false), uncached(page, false));
    const TOLVkoblCacheStats s = stats_of(cache.get());
    EXPECT_EQ(s.misses, 3u);
    EXPECT_EQ(s.hits + s.entries + s.bytes, 0u);
}

TEST(Cache, RefusalsAndNullArguments) {
    Cache cache(TOLVkoblCacheNew(4));
    TOLVkoblAclRef *ref = reinterpret_cast<TOLVkoblAclRef *>(&ref); // must be overwritten
    char *name = reinterpret_cast<char *>(&name);
    EXPECT_EQ(TOLVkoblCacheLookup(nullptr, "/x", 0, &ref, &name), TOLV_LOOKUP_FAILED);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(TOLVkoblCacheLookup(cache.get(), nullptr, 0, &ref, nullptr), TOLV_LOOKUP_FAILED);
    EXPECT_EQ(TOLVkoblCacheLookup(cache.get(), "/x", 0, nullptr, nullptr), TOLV_LOOKUP_FAILED);
    const std::string long_path = "/" + std::string(PATH_MAX, 'a');
    EXPECT_EQ(TOLVkoblCacheLookup(cache.get(), long_path.c_str(), 0, &ref, nullptr),
              TOLV_LOOKUP_FAILED);
    EXPECT_EQ(TOLVkoblCacheLookup(cache.get(), "", 0, &ref, nullptr), TOLV_LOOKUP_FAILED);
    EXPECT_EQ(TOLVkoblAclRefGet(nullptr), nullptr);
    TOLVkoblAclRefRelease(nullptr);
    TOLVkoblCacheFree(nullptr);
    TOLVkoblCacheStats s;
    EXPECT_EQ(TOLVkoblCacheGetStats(nullptr, &s), 0);
    EXPECT_EQ(TOLVkoblCacheGetStats(cache.get(), nullptr), 0);
}

// What the host says of the path is what the walk goes by: told that a file
// is a directory, the lookup looks for the directory's ACL inside it (which
// no file can hold) rather than stat the file and find its own ACL.
TEST(Cache, TheTypeTheHostFoundReplacesTheLookupsStat) {
    TempDir dir;
    dir.write("site/.kobl", acl_text("list"));
    dir.write("site/page", "p");
    dir.write("site/.kobl:page", acl_text("read"));
    let_stamps_settle();
    Cache cache(TOLVkoblCacheNew(4));
    const std::string page = dir.at("site/page");
    struct Case {
        int told;
        int result;
        std::string governing; // relative to the directory, "" for none
    } cases[] = {
        {0, TOLV_LOOKUP_FOUND, "site/.kobl:page"},
        {TOLV_LOOKUP_TYPE_OTHER, TOLV_LOOKUP_FOUND, "site/.kobl:page"},
        {TOLV_LOOKUP_TYPE_ABSENT, TOLV_LOOKUP_FOUND, "site/.kobl:page"},
        {TOLV_LOOKUP_TYPE_DIR, TOLV_LOOKUP_UNLOADABLE, "site/page//.kobl"},
        {TOLV_LOOKUP_TYPE_DIR | TOLV_LOOKUP_TYPE_OTHER, TOLV_LOOKUP_FAILED, ""},
        {TOLV_LOOKUP_TYPE_OTHER | TOLV_LOOKUP_TYPE_ABSENT, TOLV_LOOKUP_FAILED, ""},
        {TOLV_LOOKUP_TYPE_DIR | TOLV_LOOKUP_TYPE_ABSENT | TOLV_LOOKUP_TYPE_OTHER,
         TOLV_LOOKUP_FAILED, ""},
    };
    for (const Case &c : cases) {
        int result = 0;
        const Answer a = cached(cache.get(), page, false, &result, c.told);
        EXPECT_EQ(result, c.result) << "told " << c.told;
        EXPECT_EQ(a.name, c.governing.empty() ? "" : dir.at(c.governing)) << "told " << c.told;
        if (c.result != TOLV_LOOKUP_FOUND) {
            EXPECT_EQ(a.acl, "(no ACL)") << "told " << c.told;
        }
    }
    // The XACML walk goes by the type too: a file's directory, or the path
    // itself taken as the directory.
    int result = 0;
    EXPECT_EQ(cached(cache.get(), page, true, &result, TOLV_LOOKUP_TYPE_OTHER).name,
              dir.at("site/.kobl"));
    EXPECT_EQ(cached(cache.get(), page, true, &result, TOLV_LOOKUP_TYPE_DIR).name,
              dir.at("site/page/.kobl"));
    EXPECT_EQ(result, TOLV_LOOKUP_UNLOADABLE);
}

// A long cached ACL decided through its handle gives what the walk gives, for
// users the index reaches by several keys and users it reaches by none; an
// explanation or the other decision takes the walk and says so entry by entry.
TEST(Cache, DecisionsThroughTheHandleAreTheWalksDecisions) {
    std::string text = "<kobl>";
    for (int i = 0; i < 60; ++i)
        text += "<entry><person><dn>/C=XY/CN=U" + std::to_string(i % 20) + "</dn></person>" +
                (i % 7 == 0 ? "<deny><write/></deny>" : "<allow><read/><write/></allow>") +
                "</entry>";
    text += "<entry><any-user/><allow><list/><admin/></allow></entry></kobl>";
    TempDir dir;
    dir.write("d/.kobl", text);
    let_stamps_settle();
    Cache cache(TOLVkoblCacheNew(4));
    TOLVkoblAclRef *ref = nullptr;
    ASSERT_EQ(TOLVkoblCacheLookup(cache.get(), dir.at("d/p").c_str(), 0, &ref, nullptr),
              TOLV_LOOKUP_FOUND);
    const TOLVkoblAcl *acl = TOLVkoblAclRefGet(ref);
    // Entries 0, 7, 14, ... deny write: U0, U1, U2, U7, U8, U9, U14, U15, U16.
    const std::vector<std::vector<const char *>> users = {
        {},
        {"dn:/C=XY/CN=U1"},
        {"dn:/C=XY/CN=U3"},
        {"fqan:/vo", "dn:/C=XY/CN=U4", "dn:/C=XY/CN=U0"},
        {"dn:/C=XY/CN=U5", "dn:/C=XY/CN=U6"},
        {"dn:/C=XY/CN=Nobody"},
    };
    std::size_t granting = 0;
    for (const auto &auris : users) {
        User user = user_of(auris);
        const TOLVkoblPerm want = TOLVkoblAclTestUser(acl, user.get());
        EXPECT_EQ(TOLVkoblAclRefExplainUser(ref, user.get(), 0, nullptr, nullptr), want);
        EXPECT_EQ(
            TOLVkoblAclRefExplainUser(ref, user.get(), TOLV_DECIDE_EXCLUSIVE, nullptr, nullptr),
            TOLVkoblAclTestexclUser(acl, user.get()));
        std::size_t calls = 0;
        auto count = [](const TOLVkoblEntryVerdict *, void *arg) {
            ++*static_cast<std::size_t *>(arg);
        };
        EXPECT_EQ(TOLVkoblAclRefExplainUser(ref, user.get(), 0, count, &calls), want);
        EXPECT_EQ(calls, 61u);
        granting += (want & TOLV_PERM_WRITE) != 0;
    }
    EXPECT_EQ(granting, 2u); // U3, and U5 with U6
    EXPECT_EQ(TOLVkoblAclRefExplainUser(nullptr, nullptr, 0, nullptr, nullptr), TOLV_PERM_NONE);
    TOLVkoblAclRefRelease(ref);
}

std::vector<std::string> heard;
void hear(const char *, int, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    heard.push_back(buffer);
}

std::vector<std::string> reports_of(const std::function<void()> &run) {
    heard.clear();
    TOLVerrorLogFunc = hear;
    run();
    TOLVerrorLogFunc = nullptr;
    return heard;
}

TEST(Cache, LoadingReportsWhatTheUncachedLoaderReports) {
    TempDir dir;
    dir.write("ok/.kobl", acl_text("read"));
    dir.write("bad/.kobl", "<kobl>");
    let_stamps_settle();
    for (const char *d : {"ok", "bad"}) {
        const std::string page = dir.at(std::string(d) + "/p");
        Cache cache(TOLVkoblCacheNew(4));
        const auto want =
            reports_of([&] { TOLVkoblAclFree(TOLVkoblAclLoadforFile(page.c_str())); });
        EXPECT_FALSE(want.empty());
        // The XACML walk's loader is silent, cached or not, and what it
        // loaded does not stand in for the reporting loader's load.
        EXPECT_TRUE(reports_of([&] { cached(cache.get(), page, true); }).empty()) << d;
        EXPECT_EQ(reports_of([&] { cached(cache.get(), page, false); }), want) << d;
        // Answered from what is held: nothing is loaded, nothing reported.
        EXPECT_TRUE(reports_of([&] { cached(cache.get(), page, false); }).empty()) << d;
    }
}

} // namespace
