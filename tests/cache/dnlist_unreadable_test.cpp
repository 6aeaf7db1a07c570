// SPDX-License-Identifier: Apache-2.0
// A DN-list tree the process may not read in full: the uncached walk and the
// cache both answer 0, so that a deny through a list there keeps applying,
// while what is simply not there (a missing directory, an entry gone since
// its listing, a file too short to hold the name) still answers 1. Run as an
// unprivileged account, since mode bits refuse root nothing.
#include "cache/cache_support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolv_test;

constexpr const char *kDn = "dn:/C=XY/CN=Ann";
constexpr const char *kName = "/C=XY/CN=Ann\n";
constexpr uid_t kNobody = 65534;

// Both walks of `searchpath` for kDn, from a fresh cache: 10 * uncached +
// cached, so that one exit code carries both.
int both_walks(const std::string &searchpath) {
    TOLVkoblUser *plain = TOLVkoblUserNew(TOLVkoblCredCreate(kDn, nullptr));
    TOLVkoblUser *cached = TOLVkoblUserNew(TOLVkoblCredCreate(kDn, nullptr));
    TOLVkoblDNlistCache *cache = TOLVkoblDNlistCacheNew(64);
    const int a = TOLVkoblUserLoadDNlists(plain, searchpath.c_str());
    const int b = TOLVkoblDNlistCacheLoad(cache, cached, searchpath.c_str());
    TOLVkoblDNlistCacheFree(cache);
    TOLVkoblUserFree(plain);
    TOLVkoblUserFree(cached);
    return 10 * a + b;
}

// Mode bits refuse root nothing: as root, the child becomes an account that
// owns none of the files first.
bool become_unprivileged() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
           geteuid() == kNobody;
}

// Whether every directory above `path` lets others through, so that the
// unprivileged child reaches the fixture at all.
bool reachable_by_others(std::string path) {
    while (!path.empty() && path != "/") {
        path = path.substr(0, path.rfind('/'));
        struct stat st;
        if (::stat(path.empty() ? "/" : path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

int walks_unprivileged(const std::string &searchpath) {
    return run_in_child([&] { return become_unprivileged() ? both_walks(searchpath) : 99; })
        .exit_code;
}

TEST(DnlistUnreadable, ATreeThatCannotBeReadInFullFailsBothWalks) {
    // An owner's mode bits refuse the owner little: only root can become an
    // account that owns none of the fixture.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to walk as another account";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (!reachable_by_others(dir.path()))
        GTEST_SKIP() << "the temporary directory is not reachable";
    // Each case a search-path directory of its own, with a readable list
    // that holds the name beside what cannot be read.
    struct Case {
        const char *name;
        const char *unreadable; // relative to the case's directory; null: the directory
        bool is_dir;
        mode_t mode;
    };
    const Case cases[] = {
        {"refused subdirectory", "shut", true, 0700},
        {"subdirectory of mode 0", "shut", true, 0},
        {"listable, not searchable", "shut", true, 0744},
        {"refused list file", "locked", false, 0},
        {"refused search-path directory", nullptr, true, 0700},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = "case" + std::to_string(++number);
        dir.write(top + "/open", kName);
        std::string target = dir.at(top);
        if (c.unreadable != nullptr) {
            target = dir.at(top + "/" + c.unreadable);
            if (c.is_dir)
                dir.write(top + "/" + c.unreadable + "/inner", kName);
            else
                dir.write(top + "/" + c.unreadable, kName);
        }
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        EXPECT_EQ(walks_unprivileged(dir.at(top)), 0) << "10 * uncached + cached";
        ::chmod(target.c_str(), 0755);
    }
}

TEST(DnlistUnreadable, WhatIsNotThereOrCannotHoldTheNameStaysFine) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (!reachable_by_others(dir.path()))
        GTEST_SKIP() << "the temporary directory is not reachable";
    dir.write("lists/open", kName);
    // Unreadable, but no list the walk reads: too short for the name, and
    // named like another kind of credential.
    ASSERT_EQ(::chmod(dir.write("lists/tiny", "x").c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.write("lists/dn%3A%2FC=XY%2FCN=Admin", kName).c_str(), 0), 0);
    ASSERT_EQ(::symlink("gone", dir.at("lists/dangling").c_str()), 0);
    const std::string path = dir.at("missing") + ":" + dir.at("lists");
    EXPECT_EQ(walks_unprivileged(path), 11);

    // A link that loops is there, but cannot be followed: no privilege needed.
    ASSERT_EQ(::symlink("loop", dir.at("lists/loop").c_str()), 0);
    EXPECT_EQ(both_walks(path), 0);
}

// The hook removes each list just before the walk opens it: gone since the
// listing named it, it holds nobody, and the walk still finishes.
std::vector<std::string> removed;
void remove_before_open(const char *, int, int, const char *format, ...) {
    if (std::strcmp(format, "recurse4dnlists opens %s") != 0) return;
    va_list args;
    va_start(args, format);
    const char *path = va_arg(args, const char *);
    va_end(args);
    if (::unlink(path) == 0) removed.emplace_back(path);
}

TEST(DnlistUnreadable, AListRemovedBetweenListingAndOpenIsPassedOver) {
    TempDir dir;
    const std::string gone = dir.write("lists/gone", kName);
    TOLVkoblUser *user = TOLVkoblUserNew(TOLVkoblCredCreate(kDn, nullptr));
    removed.clear();
    TOLVerrorLogFunc = remove_before_open;
    const int result = TOLVkoblUserLoadDNlists(user, dir.at("lists").c_str());
    TOLVerrorLogFunc = nullptr;
    EXPECT_EQ(removed, std::vector<std::string>{gone});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(user->creds->next, nullptr);
    TOLVkoblUserFree(user);
}

} // namespace
