// SPDX-License-Identifier: Apache-2.0
// Cached against uncached over random sequences of changes to a small tree:
// saves that rename over a file, same-size rewrites with the modification
// time put back, deletions, per-file ACLs appearing, directories renamed,
// symbolic links swapped, files made unreadable, broken files and mended
// ones. After every change every lookup, by both walks, with and without the
// host's finding of the path, must agree.
#include "cache/cache_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolv_test;

// Four-letter permission names, so that swapping them keeps a file's size.
const char *const kPerms[] = {"read", "list", "exec"};

class Tree {
  public:
    explicit Tree(uint32_t seed) : rng_(seed) {
        dir_.write("site/.kobl", text());
        dir_.write("site/a/.kobl", text());
        dir_.write("site/a/b/page", "p");
        dir_.write("site/a/b/other", "o");
        dir_.write("site/c/page", "p");
        dir_.write("targets/one", text());
        dir_.write("targets/two", "<kobl><entry><any-user/><allow><list/></allow></kobl>");
        ::symlink("../../targets/one", dir_.at("site/c/.kobl").c_str());
    }

    std::vector<std::string> paths() const {
        return {dir_.at("site/a/b/page"), dir_.at("site/a/b/other"), dir_.at("site/a/b"),
                dir_.at("site/a/b/"),     dir_.at("site/c/page"),    dir_.at("site/a/b/none"),
                dir_.at("site/page")};
    }

    // Makes one random change; returns what it was, for failure messages.
    std::string change() {
        const std::string file = acl_files_[pick(std::size(acl_files_))];
        const std::string path = dir_.at(file);
        switch (pick(9)) {
        case 0: { // a save: a new file renamed over the old
            save_over(path, dir_.at("tmp"), text());
            return "save " + file;
        }
        case 1: // same size, same modification time, new content
            return rewrite_in_place(path, file, [&](std::string &content) {
                for (const char *p : kPerms) {
                    std::size_t at = content.find(std::string("<") + p + "/>");
                    if (at != std::string::npos) {
                        content.replace(at + 1, 4, kPerms[pick(3)]);
                        break;
                    }
                }
            });
        case 2:
            ::unlink(path.c_str());
            return "delete " + file;
        case 3:
            put(path, text());
            return "write " + file;
        case 4:
            return rename_away_or_back(dir_.at("site/a"), dir_.at("site/a-moved"), "site/a");
        case 5: { // the link turned to the other target
            const std::string target = pick(2) ? "../../targets/one" : "../../targets/two";
            turn_link(dir_.at("site/c/.kobl"), dir_.at("site/c/tmp"), target);
            return "link to " + target;
        }
        case 6:
            ::chmod(path.c_str(), pick(2) ? 0 : 0644);
            return "chmod " + file;
        case 7:
            put(path, "<kobl><entry>");
            return "break " + file;
        default:
            let_stamps_settle(); // so that the next lookups may reuse what is held
            return "wait";
        }
    }

  private:
    std::size_t pick(std::size_t n) { return rng_() % n; }
    std::string text() {
        std::string perms = kPerms[pick(3)];
        if (pick(2)) perms += std::string(" ") + kPerms[pick(3)];
        return acl_text(perms, pick(3) == 0 ? "/C=XY/CN=Ann" : "");
    }

    TempDir dir_;
    std::mt19937 rng_;
    const char *acl_files_[6] = {"site/.kobl",     "site/a/.kobl", "site/a/b/.kobl:page",
                                 "site/a/b/.kobl", "targets/one",  "targets/two"};
};

TEST(CacheDifferential, EveryLookupAgreesWithTheUncachedOne) {
    uint64_t hits = 0, reloads = 0;
    for (uint32_t seed : {1u, 2u, 3u}) {
        Tree tree(seed);
        let_stamps_settle();
        // A bound smaller than the files held makes evictions part of the run.
        Cache cache(TOLVkoblCacheNew(seed == 3 ? 2 : 16));
        std::string history;
        for (int step = 0; step < 300; ++step) {
            history += tree.change() + "; ";
            for (const std::string &path : tree.paths())
                for (bool xacml : {false, true}) {
                    const Answer want = uncached(path, xacml);
                    const Answer got = cached(cache.get(), path, xacml);
                    ASSERT_EQ(got, want) << "seed " << seed << " step " << step << ", " << path
                                         << (xacml ? " (XACML walk)" : "") << "\nafter " << history;
                    // The host's own finding of the path stands in for the walk's stat.
                    const Answer told = cached(cache.get(), path, xacml, nullptr, type_found(path));
                    ASSERT_EQ(told, want) << "seed " << seed << " step " << step << ", " << path
                                          << (xacml ? " (XACML walk)" : "") << ", type told"
                                          << "\nafter " << history;
                }
            if (history.size() > 2000) history.erase(0, history.size() - 2000);
        }
        const TOLVkoblCacheStats s = stats_of(cache.get());
        hits += s.hits;
        reloads += s.reloads;
        if (seed == 3) {
            EXPECT_GT(s.evictions, 0u);
        }
    }
    // Reuse and reloads both happened, so both were compared.
    EXPECT_GT(hits, 500u);
    EXPECT_GT(reloads, 50u);
}

} // namespace
