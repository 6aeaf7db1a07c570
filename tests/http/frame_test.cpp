// SPDX-License-Identifier: Apache-2.0
// The page frame: the upward search for header and footer files on real
// trees, and the variables that name them.
#include "tolvanex.h"

#include "http/body_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using tolv_test::EnvGuard;
using tolv_test::OwnedBody;
using tolv_test::TempDir;

namespace {

// The text a frame call appended, or nullopt when it returned 0; a call that
// returns 0 must leave the body as it was.
std::optional<std::string> frame(int (*print)(TOLVhttpBody *, const char *),
                                 const std::string &path) {
    OwnedBody body;
    if (print(body.get(), path.c_str()) == 0) {
        EXPECT_EQ(body->size, 0) << path;
        EXPECT_EQ(body->first, nullptr) << path;
        return std::nullopt;
    }
    EXPECT_EQ(body->size, static_cast<int64_t>(body.joined().size())) << path;
    return body.joined();
}

std::optional<std::string> search(const std::string &path, const std::string &name) {
    OwnedBody body;
    if (TOLVhttpPrintHeaderFooter(body.get(), path.c_str(), name.c_str()) == 0) {
        EXPECT_EQ(body->size, 0) << path << " " << name;
        EXPECT_EQ(body->first, nullptr) << path << " " << name;
        return std::nullopt;
    }
    return body.joined();
}

// Runs the test body with the working directory changed, then returns.
class InDirectory {
  public:
    explicit InDirectory(const std::string &dir) {
        char *old = ::getcwd(nullptr, 0);
        old_ = old != nullptr ? old : "/";
        std::free(old);
        if (::chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
    }
    ~InDirectory() { (void)::chdir(old_.c_str()); }

  private:
    std::string old_;
};

// root/head.txt, root/web/head.txt, root/web/docs/page.html and an empty
// root/other/deep; a name no directory of this machine holds is looked for.
struct Tree {
    TempDir dir;
    std::string name = "tolv-frame-fixture-head.txt";
    Tree() {
        dir.write(name, "ROOT");
        dir.write("web/" + name, "WEB");
        dir.write("web/docs/page.html", "<p>page</p>");
        dir.mkdir("other/deep");
    }
    std::string at(const std::string &rel) const { return dir.at(rel); }
};

TEST(HttpFrame, AbsolutePathsSearchUpwardFromTheirDirectory) {
    Tree t;
    const struct {
        std::string path;
        std::optional<std::string> found;
    } cases[] = {
        {t.at("web/docs/page.html"), "WEB"},
        {t.at("web/docs"), "WEB"},
        {t.at("web/docs/"), "WEB"},
        {t.at("web/docs/missing.html"),
         "WEB"},              // a file that is not there still names its directory
        {t.at("web"), "WEB"}, // a directory is searched from itself
        {t.at("web/"), "WEB"},
        {t.at("web/docs//"), "WEB"},
        {t.at("other/deep/x.html"), "ROOT"},
        {t.at("other/deep"), "ROOT"},
        {t.at("other/nowhere/x.html"), "ROOT"},
        {t.dir.path(), "ROOT"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(search(c.path, t.name), c.found) << c.path;

    // Above the tree nothing holds the name, up to and including the root.
    std::string parent = t.dir.path().substr(0, t.dir.path().rfind('/'));
    EXPECT_EQ(search(parent + "/x.html", t.name), std::nullopt);
    EXPECT_EQ(search("/", t.name), std::nullopt);
}

TEST(HttpFrame, RelativePathsStopAtTheirFirstDirectory) {
    Tree t;
    InDirectory in(t.at("web"));
    const struct {
        const char *path;
        std::optional<std::string> found;
    } cases[] = {
        // The working directory holds the name but is never tried.
        {"docs/page.html", std::nullopt},
        {"docs/", std::nullopt},
        {"page.html", std::nullopt},
        {"", std::nullopt},
        {"docs", std::nullopt},
        {"./docs/page.html", "WEB"}, // "./" names the working directory
        {"../web/docs/page.html", "WEB"},
        {"../other/deep/x", "ROOT"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(search(c.path, t.name), c.found) << c.path;
}

TEST(HttpFrame, FirstExistingCandidateEndsTheSearchEvenWhenItCannotBeCopied) {
    Tree t;
    // A directory under the name hides the file above it.
    t.dir.mkdir("web/docs/" + t.name);
    EXPECT_EQ(search(t.at("web/docs/page.html"), t.name), std::nullopt);
    // Symbolic links of the target's owner are followed; a dangling one
    // exists as much as any link and ends the search.
    ASSERT_EQ(::symlink("../web/docs/page.html", t.at("other/" + t.name).c_str()), 0);
    EXPECT_EQ(search(t.at("other/deep/x"), t.name), "<p>page</p>");
    ASSERT_EQ(::symlink("nothing-there", t.at("other/deep/" + t.name).c_str()), 0);
    EXPECT_EQ(search(t.at("other/deep/x"), t.name), std::nullopt);
}

// A site user's frame file may not lead to a file of someone else, nor be
// anything but a regular file: a FIFO is never waited on (the child's alarm
// turns a hang into a failure) and no device is read.
TEST(HttpFrame, OnlyRegularFilesOfTheLinksOwner) {
    Tree t;
    const std::string secret = t.dir.write("secret.txt", "SECRET");
    const std::string link = t.at("web/docs/" + t.name);
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    EXPECT_EQ(search(t.at("web/docs/page.html"), t.name), "SECRET"); // one owner
    if (::lchown(link.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give the link away";
    EXPECT_EQ(search(t.at("web/docs/page.html"), t.name), std::nullopt);
    {
        EnvGuard head("TOLV_HEAD_FILE", link);
        EnvGuard redirected("REDIRECT_TOLV_HEAD_FILE", std::nullopt);
        EXPECT_EQ(frame(TOLVhttpPrintHeader, t.at("web/docs/page.html")), std::nullopt);
    }
    ASSERT_EQ(::unlink(link.c_str()), 0);

    ASSERT_EQ(::mkfifo(link.c_str(), 0666), 0);
    const std::string devlink = t.at("other/deep/" + t.name);
    ASSERT_EQ(::symlink("/dev/zero", devlink.c_str()), 0);
    const std::string page = t.at("web/docs/page.html");
    const std::string deep = t.at("other/deep/x");
    const std::string fifo = link;
    auto child = tolv_test::run_in_child([&] {
        ::alarm(tolv_test::kHangSeconds);
        OwnedBody body;
        int results = TOLVhttpPrintHeaderFooter(body.get(), page.c_str(), t.name.c_str()) +
                      TOLVhttpPrintHeaderFooter(body.get(), deep.c_str(), t.name.c_str()) +
                      TOLVhttpCopy(body.get(), fifo.c_str()) +
                      TOLVhttpCopy(body.get(), "/dev/zero");
        return results == 0 && body->size == 0 ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.signal, 0);
}

TEST(HttpFrame, NamesWithSlashesAndEmptyNames) {
    Tree t;
    t.dir.write("frames/top.html", "<header/>");
    EXPECT_EQ(search(t.at("web/docs/page.html"), "frames/top.html"), "<header/>");
    // An empty name makes the directory itself the candidate: it exists and
    // cannot be copied.
    EXPECT_EQ(search(t.at("web/docs/page.html"), ""), std::nullopt);
}

// 0 when, run as an unprivileged user in a child, the search for `name` from
// `page` appends nothing and gives 0; 77 when the child cannot drop its rights.
int frames_nothing_unprivileged(const std::string &page, const std::string &name) {
    return tolv_test::run_in_child([&] {
               if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 77;
               OwnedBody body;
               return TOLVhttpPrintHeaderFooter(body.get(), page.c_str(), name.c_str()) == 0 &&
                              body->size == 0
                          ? 0
                          : 1;
           })
        .exit_code;
}

TEST(HttpFrame, UnreadableCandidateIsNotPassedOver) {
    Tree t;
    ::chmod(t.dir.path().c_str(), 0755);
    std::string locked = t.dir.write("web/docs/" + t.name, "LOCKED");
    ::chmod(locked.c_str(), 0);
    std::string page = t.at("web/docs/page.html");
    std::string name = t.name;
    const int code = frames_nothing_unprivileged(page, name);
    if (code == 77) GTEST_SKIP() << "cannot drop to an unprivileged user";
    EXPECT_EQ(code, 0);
}

// A directory the caller may not search hides whether a frame file is in
// it: the search ends there rather than take the one above.
TEST(HttpFrame, UnsearchableDirectoryEndsTheSearch) {
    Tree t;
    ::chmod(t.dir.path().c_str(), 0755);
    ::chmod(t.at("web").c_str(), 0755);
    ::chmod(t.at("web/docs").c_str(), 0700);
    std::string page = t.at("web/docs/page.html");
    std::string name = t.name;
    const int code = frames_nothing_unprivileged(page, name);
    if (code == 77) GTEST_SKIP() << "cannot drop to an unprivileged user";
    EXPECT_EQ(code, 0) << "the search went on to web/" << t.name;
}

struct FrameKind {
    const char *label;
    int (*print)(TOLVhttpBody *, const char *);
    const char *redirected, *plain, *fallback;
};

const FrameKind kinds[] = {
    {"header", TOLVhttpPrintHeader, "REDIRECT_TOLV_HEAD_FILE", "TOLV_HEAD_FILE",
     "tolvanexhead.txt"},
    {"footer", TOLVhttpPrintFooter, "REDIRECT_TOLV_FOOT_FILE", "TOLV_FOOT_FILE",
     "tolvanexfoot.txt"},
};

TEST(HttpFrame, VariablesChooseTheFile) {
    for (const FrameKind &k : kinds) {
        SCOPED_TRACE(k.label);
        TempDir dir;
        dir.write(std::string("site/") + k.fallback, "DEFAULT");
        dir.write("site/custom.txt", "CUSTOM");
        dir.write("site/redirected.txt", "REDIRECTED");
        std::string absolute = dir.write("elsewhere/frame.html", "ABSOLUTE");
        std::string page = dir.at("site/docs/page.html");
        dir.mkdir("site/docs");

        const struct {
            std::optional<std::string> redirected, plain;
            std::string path;
            std::optional<std::string> found;
        } cases[] = {
            {std::nullopt, std::nullopt, page, "DEFAULT"},
            {std::nullopt, "custom.txt", page, "CUSTOM"},
            {"redirected.txt", "custom.txt", page, "REDIRECTED"},
            {"redirected.txt", std::nullopt, page, "REDIRECTED"},
            // Set to the empty string counts as set and names a directory.
            {"", "custom.txt", page, std::nullopt},
            {std::nullopt, "", page, std::nullopt},
            // An absolute name is copied as it is, whatever the path.
            {std::nullopt, absolute, page, "ABSOLUTE"},
            {std::nullopt, absolute, "", "ABSOLUTE"},
            {absolute, "custom.txt", "no-such-dir/x", "ABSOLUTE"},
            // A missing absolute name is not searched for.
            // (A search would find site/custom.txt under "/custom.txt".)
            {std::nullopt, "/custom.txt", page, std::nullopt},
            {std::nullopt, std::nullopt, "", std::nullopt},
        };
        for (const auto &c : cases) {
            EnvGuard redirected(k.redirected, c.redirected);
            EnvGuard plain(k.plain, c.plain);
            EXPECT_EQ(frame(k.print, c.path), c.found)
                << "redirected=" << c.redirected.value_or("(unset)")
                << " plain=" << c.plain.value_or("(unset)") << " path=" << c.path;
        }
    }
}

TEST(HttpFrame, HeaderAndFooterVariablesAreSeparate) {
    TempDir dir;
    dir.write("head.txt", "H");
    dir.write("foot.txt", "F");
    EnvGuard r1("REDIRECT_TOLV_HEAD_FILE", std::nullopt);
    EnvGuard r2("REDIRECT_TOLV_FOOT_FILE", std::nullopt);
    EnvGuard head("TOLV_HEAD_FILE", "head.txt");
    EnvGuard foot("TOLV_FOOT_FILE", "foot.txt");
    OwnedBody body;
    std::string page = dir.at("page.html");
    EXPECT_EQ(TOLVhttpPrintHeader(body.get(), page.c_str()), 1);
    TOLVhttpPrintf(body.get(), "-body-");
    EXPECT_EQ(TOLVhttpPrintFooter(body.get(), page.c_str()), 1);
    EXPECT_EQ(body.texts(), (std::vector<std::string>{"H", "-body-", "F"}));
    EXPECT_EQ(body->size, 8);
}

} // namespace
