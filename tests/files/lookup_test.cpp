// SPDX-License-Identifier: Apache-2.0
// The two upward lookups of the governing ACL file, on real directory trees:
// each name the walk tries is made present alone and must be the one found.
#include "tolvanex.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using tolv_test::TempDir;

enum class Kind { file, dir, none };

struct WalkCase {
    const char *path;
    Kind kind;
    std::vector<std::string> tried; // in order
};

using Finder = char *(*)(const char *);

std::string found_by(Finder find, const std::string &path) {
    char *name = find(path.c_str());
    std::string out = name != nullptr ? name : "(null)";
    std::free(name);
    return out;
}

std::string collapse_slashes(std::string name) {
    for (std::size_t at; (at = name.find("//")) != std::string::npos;)
        name.erase(at, 1);
    return name;
}

// Absolute paths are made below a temporary directory B (so "srv" of a case
// stands for B/srv and the walk goes on above B); relative paths are given
// from inside B, where the walk stops at their first component. For every
// name of the case, a fresh tree holds the path (as its kind says) and that
// one name; the first tried name that denotes the same file must be returned.
// With no name present nothing is found below B.
void check_walk(Finder find, const WalkCase &c, bool absolute) {
    auto in = [&](const TempDir &dir, const std::string &relative) {
        return absolute ? dir.path() + "/" + relative : relative;
    };
    auto make_tree = [&](const TempDir &dir) {
        EXPECT_EQ(::chdir(dir.path().c_str()), 0);
        if (c.kind == Kind::file) dir.write(c.path, "x");
        if (c.kind == Kind::dir) dir.mkdir(c.path);
    };
    {
        TempDir dir;
        make_tree(dir);
        std::string found = found_by(find, in(dir, c.path));
        if (absolute)
            EXPECT_NE(found.rfind(dir.path() + "/", 0), 0u) << c.path << " found " << found;
        else
            EXPECT_EQ(found, "(null)") << c.path;
    }
    for (const std::string &candidate : c.tried) {
        // A name below a file cannot exist.
        if (c.kind == Kind::file && candidate.rfind(std::string(c.path) + "/", 0) == 0) continue;
        TempDir dir;
        make_tree(dir);
        dir.write(collapse_slashes(candidate), "<kobl/>");
        std::size_t first = 0;
        while (collapse_slashes(c.tried[first]) != collapse_slashes(candidate))
            ++first;
        EXPECT_EQ(found_by(find, in(dir, c.path)), in(dir, c.tried[first]))
            << c.path << " with " << candidate;
    }
}

void run_table(Finder find, const std::vector<WalkCase> &absolute,
               const std::vector<WalkCase> &relative) {
    for (const WalkCase &c : absolute)
        check_walk(find, c, true);
    for (const WalkCase &c : relative)
        check_walk(find, c, false);
}

TEST(KoblFindAclname, NamesTriedInOrder) {
    run_table(
        TOLVkoblFileFindAclname,
        {
            {"srv/web/page.html",
             Kind::file,
             {"srv/web/.kobl:page.html", "srv/web/.kobl", "srv/.kobl", ".kobl"}},
            {"srv/web/page.html",
             Kind::none,
             {"srv/web/.kobl:page.html", "srv/web/.kobl", "srv/.kobl", ".kobl"}},
            {"srv/web", Kind::dir, {"srv/web//.kobl", "srv/web/.kobl", "srv/.kobl", ".kobl"}},
            {"srv/web/", Kind::dir, {"srv/web//.kobl", "srv/web/.kobl", "srv/.kobl", ".kobl"}},
            {"srv/new/", Kind::none, {"srv/new//.kobl", "srv/new/.kobl", "srv/.kobl", ".kobl"}},
        },
        {
            {"docs/page.html", Kind::file, {"docs/.kobl:page.html", "docs/.kobl"}},
            {"docs/sub/page.html",
             Kind::none,
             {"docs/sub/.kobl:page.html", "docs/sub/.kobl", "docs/.kobl"}},
            {"docs", Kind::dir, {"docs//.kobl", "docs/.kobl"}},
        });
}

TEST(XacmlFindAclname, NamesTriedInOrder) {
    run_table(
        TOLVxacmlFileFindAclname,
        {
            {"srv/web/page.html", Kind::file, {"srv/web/.kobl", "srv/.kobl", ".kobl"}},
            {"srv/web/page.html",
             Kind::none,
             {"srv/web/page.html/.kobl", "srv/web/.kobl", "srv/.kobl", ".kobl"}},
            {"srv/web", Kind::dir, {"srv/web/.kobl", "srv/.kobl", ".kobl"}},
            {"srv/web/", Kind::dir, {"srv/web//.kobl", "srv/web/.kobl", "srv/.kobl", ".kobl"}},
        },
        {
            {"docs/page.html", Kind::file, {"docs/.kobl"}},
            {"docs", Kind::dir, {"docs/.kobl"}},
        });
}

// The per-file ACL wins over its directory's in one lookup and is ignored by
// the other; other files of the directory get the directory's ACL.
TEST(FindAclname, PerFileNameBesideTheDirectoryAcl) {
    TempDir dir;
    dir.write("srv/web/.kobl:page.html", "<kobl/>");
    dir.write("srv/web/.kobl", "<kobl/>");
    dir.write("srv/web/page.html", "x");
    dir.write("srv/web/other.html", "x");
    EXPECT_EQ(found_by(TOLVkoblFileFindAclname, dir.at("srv/web/page.html")),
              dir.at("srv/web/.kobl:page.html"));
    EXPECT_EQ(found_by(TOLVkoblFileFindAclname, dir.at("srv/web/other.html")),
              dir.at("srv/web/.kobl"));
    EXPECT_EQ(found_by(TOLVxacmlFileFindAclname, dir.at("srv/web/page.html")),
              dir.at("srv/web/.kobl"));
}

TEST(FindAclname, EmptyAndNullPaths) {
    for (Finder find : {TOLVkoblFileFindAclname, TOLVxacmlFileFindAclname}) {
        EXPECT_EQ(find(""), nullptr);
        EXPECT_EQ(find(nullptr), nullptr);
    }
}

// The root's own ".kobl" is never tried for a path below it: the walk of
// "/page.html" ends with nothing in one family and "/.kobl:page.html" alone
// in the other, and of "/" tries only "//.kobl".
TEST(FindAclname, RootNamesNeedNoTreeToCheck) {
    if (::access("/.kobl", F_OK) == 0) GTEST_SKIP() << "this machine has a /.kobl";
    if (::access("/.kobl:tolv-no-such-page", F_OK) == 0) GTEST_SKIP();
    EXPECT_EQ(found_by(TOLVkoblFileFindAclname, "/tolv-no-such-page"), "(null)");
    EXPECT_EQ(found_by(TOLVxacmlFileFindAclname, "/tolv-no-such-page"), "(null)");
    EXPECT_EQ(found_by(TOLVkoblFileFindAclname, "/"), "(null)");
}

// A candidate that exists governs even when it cannot be loaded, and one
// whose status cannot be had ends the walk: neither is passed over for the
// looser ACL above it. `found` is what each finder names, "(null)" for none.
TEST(FindAclname, NeverFallsThroughToALooserAcl) {
    TempDir dir;
    dir.write("site/.kobl", "<kobl><entry><any-user/><allow><read/></allow></entry></kobl>");
    dir.write("site/page.html", "x");
    dir.write("site/other.html", "x");
    dir.write("site/sub/page.html", "x");
    ASSERT_EQ(::symlink("gone", dir.at("site/.kobl:page.html").c_str()), 0);
    ASSERT_EQ(::symlink("gone", dir.at("site/sub/.kobl").c_str()), 0);
    struct Case {
        std::string path;
        std::string kobl_found, xacml_found;
    };
    const Case cases[] = {
        // The xacml family has no per-file ACLs: its walk finds the directory's.
        {dir.at("site/page.html"), dir.at("site/.kobl:page.html"), ""},
        {dir.at("site/sub/page.html"),
         dir.at("site/sub/.kobl:page.html") + "\n" + dir.at("site/sub/.kobl"),
         dir.at("site/sub/.kobl")},
        // A name below a file cannot exist, and ENOTDIR is no absence.
        {dir.at("site/other.html/"), dir.at("site/other.html//.kobl"),
         dir.at("site/other.html//.kobl")},
        {dir.at("site/sub/page.html/"), dir.at("site/sub/page.html//.kobl"),
         dir.at("site/sub/page.html//.kobl")},
        {dir.at("site/sub/page.html/."), dir.at("site/sub/page.html/.kobl:."),
         dir.at("site/sub/page.html/./.kobl")},
    };
    for (const Case &c : cases) {
        // The per-file name of site/sub is absent, its directory's link exists.
        const std::string kobl = found_by(TOLVkoblFileFindAclname, c.path);
        EXPECT_NE(c.kobl_found.find(kobl), std::string::npos) << c.path << ": " << kobl;
        EXPECT_EQ(TOLVkoblAclLoadforFile(c.path.c_str()), nullptr) << c.path;
        if (c.xacml_found.empty()) continue;
        EXPECT_EQ(found_by(TOLVxacmlFileFindAclname, c.path), c.xacml_found) << c.path;
        EXPECT_EQ(TOLVxacmlAclLoadforFile(c.path.c_str()), nullptr) << c.path;
    }
    // The directory's own ACL still governs its other files.
    for (auto load : {TOLVkoblAclLoadforFile, TOLVxacmlAclLoadforFile}) {
        TOLVkoblAcl *acl = load(dir.at("site/other.html").c_str());
        EXPECT_NE(acl, nullptr);
        TOLVkoblAclFree(acl);
    }
}

// A path too long for its deepest candidates to be looked at is refused, as
// is a candidate the system calls too long.
TEST(FindAclname, OverlongPathsAreRefused) {
    TempDir dir;
    dir.write("site/.kobl", "<kobl><entry><any-user/><allow><read/></allow></entry></kobl>");
    for (std::size_t length : {std::size_t{PATH_MAX}, std::size_t{PATH_MAX - 4}}) {
        std::string path = dir.at("site/");
        while (path.size() < length)
            path += "a/";
        path.resize(length);
        for (Finder find : {TOLVkoblFileFindAclname, TOLVxacmlFileFindAclname}) {
            const std::string found = found_by(find, path);
            EXPECT_NE(found, dir.at("site/.kobl")) << length;
        }
        EXPECT_EQ(TOLVkoblAclLoadforFile(path.c_str()), nullptr) << length;
        EXPECT_EQ(TOLVxacmlAclLoadforFile(path.c_str()), nullptr) << length;
    }
}

// A directory the caller may not search hides whether a per-file ACL is
// there; the lookup ends with no ACL (checked as an unprivileged user, since
// the superuser may search anything).
TEST(FindAclname, UnsearchableDirectoryEndsTheWalk) {
    TempDir dir;
    dir.write("site/.kobl", "<kobl><entry><any-user/><allow><read/></allow></entry></kobl>");
    dir.write("site/locked/page.html", "x");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.at("site/locked").c_str(), 0700), 0);
    const std::string page = dir.at("site/locked/page.html");
    tolv_test::ChildResult child = tolv_test::run_in_child([&] {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
        TOLVkoblAcl *kobl = TOLVkoblAclLoadforFile(page.c_str());
        TOLVkoblAcl *xacml = TOLVxacmlAclLoadforFile(page.c_str());
        char *name = TOLVkoblFileFindAclname(page.c_str());
        const bool named =
            name != nullptr && std::string(name) == dir.at("site/locked/.kobl:page.html");
        std::free(name);
        const int result = kobl == nullptr && xacml == nullptr && named ? 0 : 1;
        TOLVkoblAclFree(kobl);
        TOLVkoblAclFree(xacml);
        return result;
    });
    EXPECT_EQ(child.exit_code, 0);
}

TEST(FileIsAcl, LastComponentBeginsWithKobl) {
    struct Case {
        const char *path;
        int expected;
    };
    for (const Case &c : {Case{"/a/.kobl", 1}, Case{"/a/.kobl:page.html", 1}, Case{".kobl", 1},
                          Case{"/a/.koblx", 1}, Case{"/a/b.kobl", 0}, Case{"/a/.kobl/", 0},
                          Case{"/a/.KOBL", 0}, Case{".kob", 0}, Case{"", 0}, Case{"/", 0}}) {
        EXPECT_EQ(TOLVkoblFileIsAcl(c.path), c.expected) << c.path;
        EXPECT_EQ(TOLVxacmlFileIsAcl(c.path), c.expected) << c.path;
    }
    EXPECT_EQ(TOLVkoblFileIsAcl(nullptr), 0);
    EXPECT_EQ(TOLVxacmlFileIsAcl(nullptr), 0);
}

} // namespace
