// SPDX-License-Identifier: Apache-2.0
// The DN-list cache against the uncached walk over random sequences of
// changes to two DN-list trees: names added and removed, same-size rewrites
// with the modification time put back, lists deleted and made, directories
// renamed away and back, links turned, hidden and false-named files. After
// every change every user's credentials and result must agree.
#include "cache/cache_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolv_test;

// The credentials a load appended, with their levels, and its result.
struct Loaded {
    int result;
    std::vector<std::string> creds;
    bool operator==(const Loaded &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Loaded &l) {
    os << "result " << l.result << ":";
    for (const std::string &c : l.creds)
        os << " [" << c << "]";
    return os;
}

TOLVkoblUser *make_user(const std::string &dn, int loa) {
    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    TOLVkoblCredAddValue(cred, "dn", dn.c_str());
    cred->nist_loa = loa;
    return TOLVkoblUserNew(cred);
}

template <typename LoadFn> Loaded load_with(const std::string &dn, LoadFn load) {
    TOLVkoblUser *user = make_user(dn, 2);
    Loaded out{load(user), {}};
    for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next)
        out.creds.push_back(std::string(c->auri) + " loa " + std::to_string(c->nist_loa));
    TOLVkoblUserFree(user);
    return out;
}

// Same length, so that swapping them keeps a list's size.
const char *const kNames[] = {"/C=XY/O=Example/CN=Ann Smith", "/C=XY/O=Example/CN=Bob Smith",
                              "/C=XY/O=Example/CN=Cyd Smith"};

class Lists {
  public:
    explicit Lists(uint32_t seed) : rng_(seed) {
        dir_.write("one/https%3A%2F%2Fexample.org%2Fstaff", lines());
        dir_.write("one/sub/team", lines());
        dir_.write("one/sub/deeper/admins", lines());
        dir_.write("one/.hidden", lines());
        dir_.write("one/dn%3A%2FC%3DXY%2FCN%3DAdmin", lines());
        dir_.write("one/empty", "");
        dir_.write("two/guests", lines());
        dir_.write("targets/a", lines());
        dir_.write("targets/b", lines());
        dir_.mkdir("targets/dir");
        dir_.write("targets/dir/inside", lines());
        ::symlink("../targets/a", dir_.at("one/linked").c_str());
        ::symlink("../targets/dir", dir_.at("two/linked-dir").c_str());
        ::symlink("..", dir_.at("two/loop").c_str());
    }

    std::string searchpath() const { return dir_.at("one") + ":" + dir_.at("two") + "::"; }

    std::string change() {
        static const char *const lists[] = {"one/https%3A%2F%2Fexample.org%2Fstaff",
                                            "one/sub/team",
                                            "one/sub/deeper/admins",
                                            "two/guests",
                                            "targets/a",
                                            "targets/dir/inside",
                                            "one/new list",
                                            "two/sub/new"};
        const std::string file = lists[pick(std::size(lists))];
        const std::string path = dir_.at(file);
        switch (pick(9)) {
        case 0: // a save: renamed over the old
            save_over(path, dir_.at("tmp"), lines());
            return "save " + file;
        case 1: // one name for another, same size and modification time
            return rewrite_in_place(path, file, [&](std::string &content) {
                for (const char *name : kNames) {
                    std::size_t at = content.find(name);
                    if (at != std::string::npos) {
                        content.replace(at, std::strlen(name), kNames[pick(3)]);
                        break;
                    }
                }
            });
        case 2:
            ::unlink(path.c_str());
            return "delete " + file;
        case 3:
            make_dirs(path.substr(0, path.rfind('/')));
            put(path, lines());
            return "write " + file;
        case 4:
            return rename_away_or_back(dir_.at("one/sub"), dir_.at("sub-moved"), "one/sub");
        case 5: { // the link turned to the other list
            const std::string target = pick(2) ? "../targets/a" : "../targets/b";
            turn_link(dir_.at("one/linked"), dir_.at("one/tmp-link"), target);
            return "link to " + target;
        }
        case 6: { // a list file becomes a directory, or back
            const std::string p = dir_.at("two/guests");
            struct stat st;
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                ::unlink((p + "/inner").c_str());
                ::rmdir(p.c_str());
                put(p, lines());
                return "two/guests a file again";
            }
            ::unlink(p.c_str());
            make_dirs(p);
            put(p + "/inner", lines());
            return "two/guests a directory";
        }
        case 7: // appended to, growing
            put(path, read_file(path).value_or("") + "\r\n" + kNames[pick(3)] + "\n");
            return "append to " + file;
        default:
            let_stamps_settle();
            return "wait";
        }
    }

  private:
    std::size_t pick(std::size_t n) { return rng_() % n; }
    std::string lines() {
        std::string out = "# a list\n";
        for (const char *name : kNames)
            if (pick(2)) out += std::string(name) + (pick(2) ? "\n" : "\r\n");
        return out;
    }

    TempDir dir_;
    std::mt19937 rng_;
};

TEST(DnlistCacheDifferential, EveryLoadAgreesWithTheUncachedWalk) {
    TOLVkoblInit();
    uint64_t hits = 0, reloads = 0, evictions = 0;
    for (uint32_t seed : {1u, 2u, 3u}) {
        Lists lists(seed);
        let_stamps_settle();
        // A bound smaller than what a walk visits makes evictions part of the run.
        DnlistCache cache(TOLVkoblDNlistCacheNew(seed == 3 ? 3 : 64));
        const std::string searchpath = lists.searchpath();
        std::string history;
        for (int step = 0; step < 150; ++step) {
            history += lists.change() + "; ";
            for (const char *dn : kNames) {
                const Loaded want = load_with(dn, [&](TOLVkoblUser *u) {
                    return TOLVkoblUserLoadDNlists(u, searchpath.c_str());
                });
                const Loaded got = load_with(dn, [&](TOLVkoblUser *u) {
                    return TOLVkoblDNlistCacheLoad(cache.get(), u, searchpath.c_str());
                });
                ASSERT_EQ(got, want)
                    << "seed " << seed << " step " << step << ", " << dn << "\nafter " << history;
            }
            if (history.size() > 2000) history.erase(0, history.size() - 2000);
        }
        TOLVkoblCacheStats s{};
        ASSERT_EQ(TOLVkoblDNlistCacheGetStats(cache.get(), &s), 1);
        hits += s.hits;
        reloads += s.reloads;
        evictions += s.evictions;
    }
    // The run exercised reuse, reloads and the bound, not only fresh reads.
    EXPECT_GT(hits, 0u);
    EXPECT_GT(reloads, 0u);
    EXPECT_GT(evictions, 0u);
}

// Names longer than one open allows: the uncached walk opens every entry
// relative to its directory, so a list whose whole name passes PATH_MAX is
// read like any other, and one there that cannot be read fails the walk. The
// cache must give the same, from a fresh read, from what it holds, and after
// a change; a search-path directory too long to open fails both.
TEST(DnlistCacheDifferential, NamesPastTheLengthLimitAgreeWithTheUncachedWalk) {
    TOLVkoblInit();
    TempDir dir;
    const std::string level(200, 'd');
    const std::string far_list = "far-" + std::string(150, 'x');
    // A search-path directory named through a run of "./", so that names
    // below it pass PATH_MAX within a level or two of real directories.
    auto padded = [&](const std::string &top, std::size_t length) {
        std::string name = dir.at(top);
        while (name.size() + 2 < length)
            name += "/.";
        return name;
    };
    dir.write("reads/near", std::string(kNames[0]) + "\n");
    dir.write("reads/" + far_list, std::string(kNames[0]) + "\n");
    dir.write("reads/" + level + "/" + level + "/deep", std::string(kNames[0]) + "\r\n");
    dir.write("loops/near", std::string(kNames[0]) + "\n");
    dir.mkdir("loops/" + level);
    ASSERT_EQ(::symlink("loop", dir.at("loops/" + level + "/loop").c_str()), 0);
    const std::size_t near_limit = PATH_MAX - 100;
    const std::string reads = padded("reads", near_limit);
    ASSERT_GE(reads.size() + 1 + far_list.size(), std::size_t{PATH_MAX});

    struct Case {
        const char *what;
        std::string searchpath;
        int result;
        std::size_t lists; // the lists holding the name
    };
    const Case cases[] = {
        {"lists past the limit, one level and two down", reads, 1, 3},
        {"a link loop past the limit", padded("loops", near_limit), 0, 1},
        {"a search-path directory past the limit", padded("reads", PATH_MAX + 10), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DnlistCache cache(TOLVkoblDNlistCacheNew(64));
        const auto both = [&] {
            const Loaded want = load_with(kNames[0], [&](TOLVkoblUser *u) {
                return TOLVkoblUserLoadDNlists(u, c.searchpath.c_str());
            });
            const Loaded got = load_with(kNames[0], [&](TOLVkoblUser *u) {
                return TOLVkoblDNlistCacheLoad(cache.get(), u, c.searchpath.c_str());
            });
            EXPECT_EQ(got, want);
            return want;
        };
        const Loaded first = both();
        EXPECT_EQ(first.result, c.result) << first;
        EXPECT_EQ(first.creds.size(), c.lists) << first;
        let_stamps_settle();
        EXPECT_EQ(both(), first) << "from what the cache holds";
    }
    TOLVkoblCacheStats s{};
    {
        DnlistCache cache(TOLVkoblDNlistCacheNew(64));
        TOLVkoblUser *user = make_user(kNames[0], 2);
        TOLVkoblDNlistCacheLoad(cache.get(), user, reads.c_str());
        TOLVkoblUserFree(user);
        let_stamps_settle();
        // The far list saved without the name: only its stamp can tell.
        put(dir.at("tmp"), std::string(kNames[1]) + "\n");
        ASSERT_EQ(::rename(dir.at("tmp").c_str(), dir.at("reads/" + far_list).c_str()), 0);
        const Loaded want = load_with(
            kNames[0], [&](TOLVkoblUser *u) { return TOLVkoblUserLoadDNlists(u, reads.c_str()); });
        const Loaded got = load_with(kNames[0], [&](TOLVkoblUser *u) {
            return TOLVkoblDNlistCacheLoad(cache.get(), u, reads.c_str());
        });
        EXPECT_EQ(got, want);
        EXPECT_EQ(want.creds.size(), 2u) << want;
        ASSERT_EQ(TOLVkoblDNlistCacheGetStats(cache.get(), &s), 1);
    }
    // The second load reused the unchanged listings and read the saved list again.
    EXPECT_GT(s.hits, 0u);
    EXPECT_GT(s.reloads, 0u);
}

} // namespace
