// SPDX-License-Identifier: Apache-2.0
// The tree check: what below a judged top refuses a method acting on the
// whole tree, with its reason, and what does not.
#include "tolvanex.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tolv_test::TempDir;

// What one tree check gave back: result is 1 when the method may go ahead and 0 when it is
// refused, and top_acl is 1 when the top holds its own ACL file. The two are independent: a tree
// with its own ACL is reported as 1 both when it passes and when it is refused.
struct Outcome {
    int result;
    int top_acl;
    std::string why; // "(null)" when none was given
};

// Both out-arguments start with values the call must replace: top with -1, and why with a pointer
// that is neither null nor from malloc. If a path of the tree check left why unset, reading it
// here would fail at once instead of passing as "(null)".
Outcome check(const std::string &path, const char *judged_by, int flags = 0) {
    int top = -1;
    char *why = reinterpret_cast<char *>(1);
    // The members of a braced list are initialized from left to right, so top is read after the
    // call has written it.
    Outcome o{TOLVkoblTreeCheck(path.c_str(), judged_by, flags, &top, &why), top, "(null)"};
    if (why != nullptr) o.why = why;
    // The reason belongs to the caller and comes from malloc; free accepts the null of a tree that
    // passed.
    std::free(why);
    return o;
}

// An ASSERT leaves only the function it stands in, so after a failed symlink the calling test
// still runs on.
void link_to(const std::string &target, const std::string &name) {
    ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
}

TEST(TreeCheck, NoTreeOrAPlainTreeGoesAhead) {
    TempDir dir;
    const std::string file = dir.write("file.txt", "x");
    dir.write("tree/a/b/c.txt", "x");
    dir.write("tree/d.txt", "x");
    EXPECT_EQ(check(file, nullptr).result, 1);
    EXPECT_EQ(check(dir.at("absent"), nullptr).result, 1);
    // A name below a plain file cannot exist, and here it counts as no tree, just as the absent
    // name does.
    EXPECT_EQ(check(file + "/below", nullptr).result, 1);
    for (int flags : {0, TOLV_TREE_READS}) {
        const Outcome o = check(dir.at("tree"), nullptr, flags);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.top_acl, 0);
        EXPECT_EQ(o.why, "(null)");
    }
    // Trailing slashes name the same tree.
    EXPECT_EQ(check(dir.at("tree") + "//", nullptr).result, 1);
    // Out-arguments may be null.
    EXPECT_EQ(TOLVkoblTreeCheck(dir.at("tree").c_str(), nullptr, 0, nullptr, nullptr), 1);
}

TEST(TreeCheck, TheTopsOwnAclOnlyWhenItJudgedTheTop) {
    TempDir dir;
    const std::string own = dir.write("top/.kobl", "<kobl/>");
    dir.write("top/sub/page.html", "x");
    const std::string top = dir.at("top");
    Outcome o = check(top, own.c_str());
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.top_acl, 1);
    // Names compared but for repeated slashes.
    const std::string doubled = dir.path() + "//top//.kobl";
    EXPECT_EQ(check(top + "/", doubled.c_str()).result, 1);
    // The cast gives both elements the type const char *; a bare nullptr beside a string literal
    // would leave the list's type undeducible.
    for (const char *other : {static_cast<const char *>(nullptr), "/elsewhere/.kobl"}) {
        o = check(top, other);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.top_acl, 1);
        EXPECT_EQ(o.why, "the ACL file " + own + " was not the one that judged the top");
    }
}

TEST(TreeCheck, AnAclFileBelowRefuses) {
    // The match is on the beginning of the name, so a lock file and ".koblx" refuse too, and a
    // per-file ACL refuses even directly in the top.
    for (const char *below : {"sub/.kobl", "sub/deeper/.kobl", "sub/.kobl:page.html",
                              ".kobl:page.html", "sub/.kobl.lock", ".koblx"}) {
        SCOPED_TRACE(below);
        TempDir dir;
        // The top's own ACL is present and passed as the judge, so it cannot be the cause of the
        // refusal and the reason must name the file below.
        const std::string own = dir.write("top/.kobl", "<kobl/>");
        dir.write("top/sub/page.html", "x");
        const std::string acl = dir.write(std::string("top/") + below, "<kobl/>");
        const Outcome o = check(dir.at("top"), own.c_str());
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.why, "the tree holds the ACL file " + acl);
    }
}

TEST(TreeCheck, LinksBelow) {
    TempDir dir;
    const std::string outside = dir.write("outside/secret.txt", "x");
    dir.mkdir("outside/dir");
    struct Case {
        const char *name;
        std::string target;
        int plain;   // without TOLV_TREE_READS
        int reading; // with it
        const char *why_plain;
    };
    const Case cases[] = {
        {"to-file", outside, 1, 0, nullptr},
        {"to-dir", dir.at("outside/dir"), 0, 0,
         "the tree holds a link to a directory or to nothing, "},
        {"dangling", dir.at("outside/none"), 0, 0,
         "the tree holds a link to a directory or to nothing, "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The link targets stay in the outer directory, so this tree holds a single link as its
        // only possible ground for refusal.
        TempDir tree;
        tree.write("top/sub/page.html", "x");
        const std::string link = tree.at(std::string("top/sub/") + c.name);
        link_to(c.target, link);
        const Outcome plain = check(tree.at("top"), nullptr);
        EXPECT_EQ(plain.result, c.plain);
        if (c.why_plain != nullptr) {
            EXPECT_EQ(plain.why, c.why_plain + link);
        }
        // With the flag the kind of target no longer matters: the link to a file, which passed
        // above, is refused with the same reason as the other two.
        const Outcome reading = check(tree.at("top"), nullptr, TOLV_TREE_READS);
        EXPECT_EQ(reading.result, c.reading);
        // A method that reads would take along what no ACL of the tree judged.
        EXPECT_EQ(reading.why, "the tree holds the symbolic link " + link);
    }
}

TEST(TreeCheck, ATopThatIsALinkToATreeRefuses) {
    TempDir dir;
    // The secret tree is governed by its parent's ACL, which judging the
    // link's name never asked.
    dir.write("secret/.kobl", "<kobl/>");
    dir.write("secret/sub/file.txt", "x");
    const std::string file = dir.write("open/file.txt", "x");
    const std::string link = dir.at("open/link");
    link_to(dir.at("secret/sub"), link);
    for (int flags : {0, TOLV_TREE_READS}) {
        const Outcome o = check(link, nullptr, flags);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.why, "the tree's top is a symbolic link: " + link);
        // A trailing slash makes the system resolve the link to its directory, so the check must
        // still recognize the link behind it.
        EXPECT_EQ(check(link + "/", nullptr, flags).result, 0);
    }
    // A link to a file has no tree.
    link_to(file, dir.at("open/file-link"));
    EXPECT_EQ(check(dir.at("open/file-link"), nullptr).result, 1);
    // Links above the top are the site's layout, not the tree's.
    link_to(dir.at("secret"), dir.at("secret-link"));
    // The ACL in secret lies above this top, so it is not part of the tree and does not refuse it.
    EXPECT_EQ(check(dir.at("secret-link/sub"), nullptr).result, 1);
}

TEST(TreeCheck, BoundsAndUnreadableParts) {
    TempDir dir;
    // 66 levels below the top: deeper than the walk goes.
    std::string deep = "top";
    for (int i = 0; i < 66; ++i)
        deep += "/d";
    dir.mkdir(deep);
    Outcome o = check(dir.at("top"), nullptr);
    EXPECT_EQ(o.result, 0);
    // Finding the text at position 0 is a prefix test: the depth at which the walk gave up is left
    // open.
    EXPECT_EQ(o.why.rfind("the tree is nested too deeply to be checked at " + dir.at("top/d"), 0),
              0u)
        << o.why;
    // 64 levels are walked.
    TempDir shallow;
    std::string ok = "top";
    for (int i = 0; i < 64; ++i)
        ok += "/d";
    shallow.write(ok + "/f.txt", "x");
    EXPECT_EQ(check(shallow.at("top"), nullptr).result, 1);

    // A name the system cannot examine.
    const std::string long_name = dir.path() + "/" + std::string(5000, 'x');
    // One component of 5000 bytes is beyond the system's limit, so the lookup fails with an error
    // other than absence. An absent name goes ahead with 1, but this one must be refused.
    o = check(long_name, nullptr);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.why, long_name + " cannot be examined");

    // Called directly because check takes a std::string, which cannot carry a null path.
    EXPECT_EQ(TOLVkoblTreeCheck(nullptr, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(check("", nullptr).result, 0);
}

TEST(TreeCheck, AnUnreadableDirectoryRefuses) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    TempDir dir;
    dir.write("top/closed/f.txt", "x");
    ASSERT_EQ(::chmod(dir.at("top/closed").c_str(), 0), 0);
    // The outcome is captured while the directory is closed, and the expectations run after its
    // mode is restored.
    const Outcome o = check(dir.at("top"), nullptr);
    ::chmod(dir.at("top/closed").c_str(), 0700);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.why, "the tree cannot be read in full at " + dir.at("top/closed"));
}

TEST(TreeCheck, ReasonStaysOneLine) {
    TempDir dir;
    // The directory's name holds a real newline and a real backslash, both legal in a file name.
    const std::string acl = dir.write("top/we\nird\\/.kobl", "<kobl/>");
    const Outcome o = check(dir.at("top"), nullptr);
    EXPECT_EQ(o.result, 0);
    // The newline comes out as \x0a and the backslash as \x5c. Escaping the backslash as well
    // keeps a name that literally contains "\x0a" distinct from one with a newline.
    EXPECT_EQ(o.why, "the tree holds the ACL file " + dir.at("top") + "/we\\x0aird\\x5c/.kobl");
}

} // namespace
