// SPDX-License-Identifier: Apache-2.0
// Lookups with their reasons: lint's first error for each way a file can be
// unloadable, kept with the broken file and given again without a parse,
// seen anew when the file changes; whether the answer was held.
#include "cache/cache_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using namespace tolv_test;

// Checks what a cache lookup reports besides its result: the reason a file could not be loaded,
// the name of that file, and whether the answer came from memory. Each test builds a small
// directory tree, looks up a page in it through one helper that gathers all the out-arguments, and
// compares the reason with one put together from lint's findings on the same file. Repeated
// lookups on the same cache show what is remembered, and rewriting the file between lookups shows
// that the remembered answer is dropped.
struct Why {
    int result;
    std::string reason; // "(null)" for none
    int cached;
    std::string name;
};

// Frees or releases whatever the lookup hands out, and checks on every call that a ref is given
// exactly when the result is "found".
Why look(TOLVkoblCache *cache, const std::string &path, int flags = 0) {
    TOLVkoblAclRef *ref = nullptr;
    char *name = nullptr;
    // A junk pointer rather than null: a lookup that fails to set the reason cannot pass for one
    // that gave none.
    char *reason = reinterpret_cast<char *>(1);
    int cached = -1;
    // The values in a braced list are evaluated from left to right, so the lookup has filled in
    // name and cached before they are read here. With parentheses and a constructor call that
    // order would not be guaranteed.
    Why w{TOLVkoblCacheLookupWhy(cache, path.c_str(), flags, &ref, &name, &reason, &cached),
          "(null)", cached, take_name(name)};
    w.cached = cached;
    if (reason != nullptr) w.reason = reason;
    std::free(reason);
    EXPECT_EQ(ref != nullptr, w.result == TOLV_LOOKUP_FOUND);
    TOLVkoblAclRefRelease(ref);
    return w;
}

// Lint's first error in the form of the reason, for comparison.
std::string lint_first_error(const std::string &file) {
    std::string out;
    TOLVkoblAclLint(
        file.c_str(), nullptr, 0,
        [](const TOLVlintFinding *f, void *arg) {
            auto *o = static_cast<std::string *>(arg);
            if (!o->empty() || f->severity != TOLV_LINT_ERROR) return;
            *o = std::string(f->file) + (f->line > 0 ? ":" + std::to_string(f->line) : "") + ": " +
                 f->message;
        },
        &out);
    return out;
}

TEST(LookupWhy, TheReasonOfABrokenFileIsLintsFirstError) {
    TOLVkoblInit();
    TempDir dir;
    const std::string acl =
        dir.write("cgi/.kobl", "<?xml version=\"1.0\"?>\n<kobl><entry><any-user/><allow><read/>\n");
    const std::string page = dir.write("cgi/run.cgi", "x");
    let_stamps_settle();
    Cache cache(TOLVkoblCacheNew(8));
    Why w = look(cache.get(), page);
    EXPECT_EQ(w.result, TOLV_LOOKUP_UNLOADABLE);
    EXPECT_EQ(w.name, acl);
    EXPECT_EQ(w.reason.rfind(acl + ":3: not well-formed XML: ", 0), 0u) << w.reason;
    EXPECT_EQ(w.reason, lint_first_error(acl));
    EXPECT_EQ(w.cached, 0);

    // Again, unchanged: held, with the same reason, and nothing was loaded.
    const TOLVkoblCacheStats before = stats_of(cache.get());
    const Why again = look(cache.get(), page);
    const TOLVkoblCacheStats after = stats_of(cache.get());
    EXPECT_EQ(again.result, TOLV_LOOKUP_UNLOADABLE);
    EXPECT_EQ(again.reason, w.reason);
    EXPECT_EQ(again.cached, 1);
    EXPECT_EQ(after.hits, before.hits + 1);
    // Misses and reloads are compared as a sum: neither may grow, whichever of the two a second
    // load would have been counted as.
    EXPECT_EQ(after.misses + after.reloads, before.misses + before.reloads);
    // The plain lookup sees the same remembered file.
    EXPECT_EQ(cached(cache.get(), page, false).name, acl);

    // Mended: found, no reason. Broken otherwise: the new reason.
    write_file(acl, acl_text("read"));
    w = look(cache.get(), page);
    EXPECT_EQ(w.result, TOLV_LOOKUP_FOUND);
    EXPECT_EQ(w.reason, "(null)");
    write_file(acl, "<kobl><bogus/></kobl>");
    w = look(cache.get(), page);
    EXPECT_EQ(w.result, TOLV_LOOKUP_UNLOADABLE);
    EXPECT_EQ(w.reason, lint_first_error(acl));
    EXPECT_NE(w.reason.find(acl + ":1: "), std::string::npos) << w.reason;
}

TEST(LookupWhy, EveryKindOfUnloadableFile) {
    TOLVkoblInit();
    struct Case {
        const char *name;
        const char *text; // null: made below
    };
    // The last two have no text because they are not regular files: one is a directory with the
    // ACL's name, the other a link to nothing. Both must be reported as unloadable and not be
    // taken for a missing ACL, which would let the search go on.
    const Case cases[] = {
        {"not-xml", "<kobl>"},
        {"unknown-root", "<acl/>"},
        {"refused", "<kobl>\n<entry><cred>x</cred></entry>\n<bogus/>\n</kobl>\n"},
        {"empty", ""},
        {"directory", nullptr},
        {"dangling", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string acl = dir.at("d/.kobl");
        dir.write("d/page.html", "x");
        if (c.text != nullptr) {
            write_file(acl, c.text);
        } else if (std::strcmp(c.name, "directory") == 0) {
            dir.mkdir("d/.kobl");
        } else {
            ASSERT_EQ(::symlink(dir.at("nowhere").c_str(), acl.c_str()), 0);
        }
        // A cache made with size 0 must give the same reasons as one with room for entries.
        for (size_t size : {8, 0}) {
            Cache cache(TOLVkoblCacheNew(size));
            for (const char *walk : {"kobl", "xacml"}) {
                const int flags = std::strcmp(walk, "xacml") == 0 ? TOLV_LOOKUP_XACML : 0;
                const Why w = look(cache.get(), dir.at("d/page.html"), flags);
                EXPECT_EQ(w.result, TOLV_LOOKUP_UNLOADABLE) << walk;
                const std::string expected = lint_first_error(acl);
                // An empty text from lint would make the comparison below meaningless.
                ASSERT_FALSE(expected.empty());
                EXPECT_EQ(w.reason, expected) << walk;
                // The reason has to stay on one line, even where the message comes from the XML
                // parser.
                EXPECT_EQ(w.reason.find('\n'), std::string::npos);
            }
        }
    }
}

TEST(LookupWhy, FoundNoneAndCandidatesThatCannotBeExamined) {
    TOLVkoblInit();
    TempDir dir;
    dir.write("site/.kobl", acl_text("read"));
    const std::string page = dir.write("site/page.html", "x");
    dir.write("bare/page.html", "x");
    let_stamps_settle();
    Cache cache(TOLVkoblCacheNew(8));
    Why w = look(cache.get(), page);
    EXPECT_EQ(w.result, TOLV_LOOKUP_FOUND);
    EXPECT_EQ(w.reason, "(null)");
    EXPECT_EQ(w.cached, 0);
    w = look(cache.get(), page);
    EXPECT_EQ(w.cached, 1);
    // Out-arguments may be null.
    TOLVkoblAclRef *ref = nullptr;
    EXPECT_EQ(TOLVkoblCacheLookupWhy(cache.get(), page.c_str(), 0, &ref, nullptr, nullptr, nullptr),
              TOLV_LOOKUP_FOUND);
    TOLVkoblAclRefRelease(ref);

    // Under a regular file, the per-file candidate's status cannot be had.
    const std::string under_file = page + "/x";
    w = look(cache.get(), under_file);
    EXPECT_EQ(w.result, TOLV_LOOKUP_UNLOADABLE);
    // A status call on a path below a regular file fails with ENOTDIR, whose system text ends the
    // reason. No file was read, so there is no line number after the name.
    EXPECT_EQ(w.reason, w.name + ": cannot be examined: Not a directory");
    EXPECT_EQ(w.cached, 0);

    TOLVkoblCache *none = nullptr;
    // Only the ref is required among the out-arguments: a null cache or a null place for the ref
    // makes the lookup fail outright.
    EXPECT_EQ(look(none, page).result, TOLV_LOOKUP_FAILED);
    EXPECT_EQ(
        TOLVkoblCacheLookupWhy(cache.get(), page.c_str(), 0, nullptr, nullptr, nullptr, nullptr),
        TOLV_LOOKUP_FAILED);
}

// A tree without any ACL is a different answer from one with a broken ACL: there is neither a
// reason nor a file name.
TEST(LookupWhy, NoneGivesNoReason) {
    TempDir dir;
    const std::string page = dir.write("bare/page.html", "x");
    Cache cache(TOLVkoblCacheNew(8));
    const Why w = look(cache.get(), page);
    EXPECT_EQ(w.result, TOLV_LOOKUP_NONE);
    EXPECT_EQ(w.reason, "(null)");
    EXPECT_EQ(w.name, "");
}

} // namespace
