// SPDX-License-Identifier: Apache-2.0
// The DN-list walk on real directory trees: which files are read, what the
// user gains, the search path and its sources, and the walk's reports.
#include "tolv_kobl/kobl_internal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tolv_test::TempDir;

const std::string kName = "/C=XY/CN=Test User";
constexpr const char *kDnAuri = "dn:/C=XY/CN=Test+User";

using tolv_test::HookGuard;

// A user whose credentials are the given AURIs; the first carries the levels.
class TestUser {
  public:
    explicit TestUser(std::vector<const char *> auris = {kDnAuri}) {
        user_ = static_cast<TOLVkoblUser *>(std::calloc(1, sizeof(TOLVkoblUser)));
        for (const char *auri : auris)
            TOLVkoblUserAddCred(user_, TOLVkoblCredCreate(auri, nullptr));
        if (user_->creds != nullptr) {
            user_->creds->delegation = 3;
            user_->creds->nist_loa = 2;
            user_->creds->aux1 = 0x100000001;
            user_->creds->aux2 = -7;
        }
        initial_ = auris.size();
    }
    ~TestUser() { TOLVkoblUserFree(user_); }
    TOLVkoblUser *get() const { return user_; }

    // AURIs added since construction, sorted: listings come in no fixed order.
    std::vector<std::string> gained() const {
        std::vector<std::string> out;
        std::size_t i = 0;
        for (const TOLVkoblCred *c = user_->creds; c != nullptr; c = c->next, ++i)
            if (i >= initial_) out.push_back(c->auri);
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    TOLVkoblUser *user_;
    std::size_t initial_;
};

using Names = std::vector<std::string>;

TEST(DnLists, AddsTheDecodedNamesOfListsHoldingTheName) {
    TempDir tmp;
    tmp.write("lists/list%3Aone", kName);
    tmp.write("lists/sub/team+one", "/C=XY/CN=Other\r\n" + kName + "\r\n");
    tmp.write("lists/https%3A%2F%2Fh%2Fg", "\n\n" + kName + "\n");
    tmp.write("lists/trail%20", kName + "\n");
    tmp.write("lists/nothere", " " + kName + "\n" + kName + " \n");
    tmp.write("lists/empty", "");
    TestUser user;
    EXPECT_EQ(TOLVkoblUserLoadDNlists(user.get(), tmp.at("lists").c_str()), 1);
    EXPECT_EQ(user.gained(), (Names{"https://h/g", "list:one", "team one", "trail"}));
    for (const TOLVkoblCred *c = user.get()->creds->next; c != nullptr; c = c->next) {
        EXPECT_EQ(c->delegation, 3);
        EXPECT_EQ(c->nist_loa, 2);
        EXPECT_EQ(c->aux1, 0x100000001);
        EXPECT_EQ(c->aux2, -7);
    }
    EXPECT_EQ(TOLVkoblDNlistHasUser("list:one", user.get()), 1);
    const TOLVkoblCred *list = TOLVkoblUserFindCredtype(user.get(), "dn-list");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->auri, "https://h/g");
    EXPECT_EQ(user.get()->dnlists, nullptr);
}

// Small lists are read whole and large ones mapped: both must give the same
// answers, on each side of the size where the walk switches.
TEST(DnLists, SmallAndLargeListsGiveTheSameAnswers) {
    TempDir tmp;
    std::string filler;
    while (filler.size() < 70 * 1024)
        filler += "/C=XY/O=Filler/CN=Person " + std::to_string(filler.size()) + "\n";
    const std::string near_miss = kName + "x\n" + "x" + kName + "\n";
    for (const std::string &prefix : {std::string(), filler}) {
        const std::string size = prefix.empty() ? "small" : "large";
        tmp.write("lists/" + size + "-last", prefix + near_miss + kName);
        tmp.write("lists/" + size + "-first", kName + "\r\n" + prefix);
        tmp.write("lists/" + size + "-absent", prefix + near_miss);
    }
    // Exactly the first size that is mapped, and the last that is read.
    for (std::size_t size : {std::size_t{64 * 1024}, std::size_t{64 * 1024 + 1}}) {
        std::string body(size - kName.size() - 1, 'z');
        body += "\n" + kName;
        tmp.write("lists/edge" + std::to_string(size), body);
    }
    TestUser user;
    TOLVkoblUserLoadDNlists(user.get(), tmp.at("lists").c_str());
    EXPECT_EQ(user.gained(), (Names{"edge65536", "edge65537", "large-first", "large-last",
                                    "small-first", "small-last"}));
}

TEST(DnLists, HiddenEntriesAreNeverOpened) {
    TempDir tmp;
    tmp.write("lists/.hidden", kName);
    tmp.write("lists/.dir/inside", kName);
    tmp.write("lists/shown", kName);
    TestUser user;
    HookGuard hook;
    TOLVkoblUserLoadDNlists(user.get(), tmp.at("lists").c_str());
    EXPECT_EQ(user.gained(), Names{"shown"});
    const Names opened = {"recurse4dnlists opens " + tmp.at("lists/shown")};
    Names opens;
    for (const std::string &r : hook.reports)
        if (r.rfind("recurse4dnlists opens ", 0) == 0) opens.push_back(r);
    EXPECT_EQ(opens, opened);
}

TEST(DnLists, DepthEightIsReadAndNineIsNot) {
    TempDir tmp;
    std::string eight = "lists";
    for (int i = 1; i <= 8; ++i)
        eight += "/d" + std::to_string(i);
    tmp.write(eight + "/at8", kName);
    tmp.write(eight + "/d9/at9", kName);
    tmp.write("lists/at0", kName);
    TestUser user;
    TOLVkoblUserLoadDNlists(user.get(), tmp.at("lists").c_str());
    EXPECT_EQ(user.gained(), (Names{"at0", "at8"}));
}

TEST(DnLists, SymbolicLinksAreFollowedAndACycleEnds) {
    TempDir tmp;
    tmp.write("elsewhere/target", kName);
    tmp.write("elsewhere/dir/deep", kName);
    tmp.mkdir("lists");
    ASSERT_EQ(symlink(tmp.at("elsewhere/target").c_str(), tmp.at("lists/linked").c_str()), 0);
    ASSERT_EQ(symlink(tmp.at("elsewhere/dir").c_str(), tmp.at("lists/subdir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", tmp.at("lists/dangling").c_str()), 0);
    TestUser user;
    TOLVkoblUserLoadDNlists(user.get(), tmp.at("lists").c_str());
    // The link's own name, not its target's, names the list.
    EXPECT_EQ(user.gained(), (Names{"deep", "linked"}));

    // A directory already on the walk's path is not entered again: six links
    // to "." once made the walk visit 6^8 entries.
    tmp.write("cycle/list", kName);
    tmp.write("cycle/sub/inner", kName);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(symlink(".", tmp.at("cycle/l" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(symlink("..", tmp.at("cycle/sub/up").c_str()), 0);
    TestUser cycling;
    EXPECT_EQ(TOLVkoblUserLoadDNlists(cycling.get(), tmp.at("cycle").c_str()), 1);
    EXPECT_EQ(cycling.gained(), (Names{"inner", "list"}));
}

TEST(DnLists, SearchPathPieces) {
    TempDir tmp;
    tmp.write("a/in-a", kName);
    tmp.write("b/in-b", kName);
    tmp.write("plain-file", kName);
    const std::string a = tmp.at("a"), b = tmp.at("b");
    const struct {
        std::string path;
        Names gained;
    } cases[] = {
        {a + "::" + b, {"in-a", "in-b"}},        {":" + a + ":", {"in-a"}},
        {a + ":" + a, {"in-a", "in-a"}},         {tmp.at("plain-file"), {}},
        {tmp.at("missing") + ":" + b, {"in-b"}}, {":", {}},
    };
    for (const auto &c : cases) {
        TestUser user;
        HookGuard hook;
        EXPECT_EQ(TOLVkoblUserLoadDNlists(user.get(), c.path.c_str()), 1);
        EXPECT_EQ(user.gained(), c.gained) << c.path;
        for (const std::string &r : hook.reports)
            EXPECT_EQ(r.find("cannot open"), std::string::npos) << r;
    }
}

TEST(DnLists, SearchPathFromTheEnvironment) {
    TempDir tmp;
    tmp.write("env/from-env", kName);
    tmp.write("arg/from-arg", kName);
    const struct {
        std::optional<std::string> env;
        const char *path;
        Names gained;
    } cases[] = {
        {tmp.at("env"), nullptr, {"from-env"}},
        {tmp.at("env"), "", {}},
        {tmp.at("env"), nullptr, {"from-env"}},
        {tmp.at("env") + ":" + tmp.at("arg"), nullptr, {"from-arg", "from-env"}},
        {std::string(), nullptr, {}},
    };
    const std::string arg = tmp.at("arg");
    for (const auto &c : cases) {
        tolv_test::EnvGuard env("TOLV_DN_LISTS", c.env);
        TestUser user;
        EXPECT_EQ(TOLVkoblUserLoadDNlists(user.get(), c.path), 1);
        EXPECT_EQ(user.gained(), c.gained) << *c.env;
        TestUser given;
        TOLVkoblUserLoadDNlists(given.get(), arg.c_str());
        EXPECT_EQ(given.gained(), Names{"from-arg"});
    }
    const char *before = std::getenv("TOLV_DN_LISTS");
    EXPECT_TRUE(before == nullptr || std::string(before) != tmp.at("env"));
}

// The default directory is only reachable inside a tree of the test's own,
// so the child makes its temporary directory the root.
TEST(DnLists, DefaultDirectoryWhenTheVariableIsUnset) {
    if (geteuid() != 0) GTEST_SKIP() << "changing the root directory needs root";
    TempDir tmp;
    tmp.write("etc/grid-security/dn-lists/default-list", kName + "\n");
    tmp.write("etc/grid-security/dn-lists/sub/other", "nobody\n");
    tolv_test::EnvGuard env("TOLV_DN_LISTS", std::nullopt);
    const std::string root = tmp.path();
    auto result = tolv_test::run_in_child([&] {
        if (chroot(root.c_str()) != 0 || chdir("/") != 0) return 100;
        TestUser user;
        TOLVkoblUserLoadDNlists(user.get(), nullptr);
        Names gained = user.gained();
        return gained == Names{"default-list"} ? 0 : 1;
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
}

TEST(DnLists, WhichDnCredentialIsLookedUp) {
    TempDir tmp;
    tmp.write("lists/first", "/CN=first\n");
    tmp.write("lists/second", "/CN=second\n");
    tmp.write("lists/blank-lines", "\n\n\r\n");
    tmp.write("lists/two-lines", "x\n/CN=a\nb\n");
    const std::string path = tmp.at("lists");
    const struct {
        std::vector<const char *> creds;
        Names gained;
    } cases[] = {
        {{"fqan:/vo", "dn:/CN=first", "dn:/CN=second"}, {"first"}},
        {{"dns:/CN=second", "dn:/CN=first"}, {"first"}},
        {{"fqan:/vo", "dns:h"}, {}},
        {{"dn:"}, {}},
        // A name holding a line end or NUL is in no list: it once matched
        // across two lines, or by the part before the NUL.
        {{"dn:/CN=a%0Ab"}, {}},
        {{"dn:x%0D%0A/CN=a"}, {}},
        {{"dn:/CN=first%00more"}, {}},
        {{"dn:/CN=first%0D"}, {}},
    };
    for (const auto &c : cases) {
        TestUser user(c.creds);
        EXPECT_EQ(TOLVkoblUserLoadDNlists(user.get(), path.c_str()), 1);
        EXPECT_EQ(user.gained(), c.gained) << c.creds.back();
    }
    EXPECT_EQ(TOLVkoblUserLoadDNlists(nullptr, path.c_str()), 1);
}

TEST(DnLists, LoadingAgainAddsAgainAndSetKeepsThePath) {
    TempDir tmp;
    tmp.write("lists/one", kName);
    tmp.write("env/two", kName);
    const std::string path = tmp.at("lists");
    TestUser user;
    EXPECT_EQ(TOLVkoblUserLoadDNlists(user.get(), path.c_str()), 1);
    EXPECT_EQ(TOLVkoblUserSetDNlists(user.get(), path.c_str()), 1);
    ASSERT_NE(user.get()->dnlists, nullptr);
    EXPECT_NE(user.get()->dnlists, path.c_str());
    EXPECT_EQ(std::string(user.get()->dnlists), path);
    EXPECT_EQ(user.gained(), (Names{"one", "one"}));

    // A null path is stored as null while the walk takes the environment's.
    tolv_test::EnvGuard env("TOLV_DN_LISTS", tmp.at("env"));
    EXPECT_EQ(TOLVkoblUserSetDNlists(user.get(), nullptr), 1);
    EXPECT_EQ(user.get()->dnlists, nullptr);
    EXPECT_EQ(user.gained(), (Names{"one", "one", "two"}));
    EXPECT_EQ(TOLVkoblUserSetDNlists(user.get(), ""), 1);
    EXPECT_STREQ(user.get()->dnlists, "");
    EXPECT_EQ(user.gained().size(), 3u);
}

// A FIFO without a writer must not hold the walk up: the child is killed by
// its alarm if it does.
TEST(DnLists, FifoAndDeviceNodeAreSkipped) {
    TempDir tmp;
    tmp.write("lists/list", kName);
    ASSERT_EQ(mkfifo(tmp.at("lists/pipe").c_str(), 0600), 0);
    // Only root may make a device node; the FIFO alone still shows the point.
    const bool device = mknod(tmp.at("lists/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const int mknod_error = errno;
    const std::string path = tmp.at("lists");
    auto result = tolv_test::run_in_child([&] {
        alarm(tolv_test::kHangSeconds);
        TestUser user;
        TOLVkoblUserLoadDNlists(user.get(), path.c_str());
        return user.gained() == Names{"list"} ? 0 : 1;
    });
    EXPECT_EQ(result.signal, 0) << "the walk waited on the FIFO";
    EXPECT_EQ(result.exit_code, 0);
    if (!device) std::printf("no device node made: %s\n", std::strerror(mknod_error));
}

TEST(DnLists, ReportsEveryStepOfTheWalk) {
    TempDir tmp;
    const std::string file = tmp.write("lists/a+list", "x\n" + kName);
    tmp.write("empty/e", "");
    const std::string n = std::to_string(kName.size());
    const std::string size = std::to_string(kName.size() + 2);
    TestUser user;
    HookGuard hook;
    TOLVkoblUserLoadDNlists(user.get(), tmp.at("lists").c_str());
    const Names expected = {
        "recurse4dnlists opens " + file,
        "recurse4dnlists at 0 in " + file,
        "recurse4dnlists at 0 0 " + n + " " + size,
        "recurse4dnlists at 2 in " + file,
        "recurse4dnlists at 2 " + n + " " + n + " " + size,
        "recurse4dnlists adds a list",
    };
    EXPECT_EQ(hook.reports, expected);

    hook.reports.clear();
    TOLVkoblUserLoadDNlists(user.get(), tmp.at("empty").c_str());
    EXPECT_EQ(hook.reports, Names{"recurse4dnlists opens " + tmp.at("empty/e")});
}

void print_report(const char *, int, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
}

// Runs out of descriptors in a child: the walk says which list it skipped
// and returns 0, so that a host denies rather than lose the list's denial; a
// missing directory is still passed over without a word.
TEST(DnLists, ReportsAListSkippedForWantOfDescriptors) {
    TempDir tmp;
    tmp.write("lists/skipped", kName);
    const std::string path = tmp.at("lists");
    const std::string missing = tmp.at("missing");
    auto result = tolv_test::run_in_child([&] {
        TOLVerrorLogFunc = print_report;
        std::printf("start\n"); // stdout's buffer is taken before the fds run out
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        setrlimit(RLIMIT_NOFILE, &limit);
        int last = -1;
        for (;;) {
            int fd = dup(0);
            if (fd < 0) break;
            last = fd;
        }
        close(last); // room for a listing, none for an entry
        TestUser user;
        const int missing_result = TOLVkoblUserLoadDNlists(user.get(), missing.c_str());
        const int skipped_result = TOLVkoblUserLoadDNlists(user.get(), path.c_str());
        const int set_result = TOLVkoblUserSetDNlists(user.get(), path.c_str());
        return user.gained().empty() && missing_result == 1 && skipped_result == 0 &&
                       set_result == 0
                   ? 0
                   : 1;
    });
    EXPECT_EQ(result.exit_code, 0) << "the walk that skipped a list returned 1";
    EXPECT_NE(result.out.find("recurse4dnlists cannot open " + path +
                              "/skipped: " + std::strerror(EMFILE)),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(missing), std::string::npos) << result.out;
}

// Positions past 2 GiB: a sparse file whose only line holding the name
// starts beyond them. Slow and memory-hungry, so the sanitizer build skips it.
TEST(DnListsLong, SparseFileBeyondTwoGiB) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "too slow under the address sanitizer";
#else
    TempDir tmp;
    tmp.mkdir("lists");
    tmp.mkdir("other");
    const off_t line_end = (off_t{1} << 31) + 5;
    auto make = [&](const std::string &relative, const std::string &tail) {
        std::string file = tmp.at(relative);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        std::string text = "\n" + tail;
        EXPECT_EQ(pwrite(fd, text.data(), text.size(), line_end),
                  static_cast<ssize_t>(text.size()));
        close(fd);
        return file;
    };
    const std::string big = make("lists/big", kName + "\n");
    make("other/near-miss", kName + "x");
    TestUser user;
    const std::string both = tmp.at("lists") + ":" + tmp.at("other");
    TOLVkoblUserLoadDNlists(user.get(), both.c_str());
    EXPECT_EQ(user.gained(), Names{"big"});

    HookGuard hook;
    TestUser reported;
    TOLVkoblUserLoadDNlists(reported.get(), tmp.at("lists").c_str());
    EXPECT_EQ(reported.gained(), Names{"big"});
    const std::string at = "recurse4dnlists at " + std::to_string(line_end + 1) + " in " + big;
    EXPECT_NE(std::find(hook.reports.begin(), hook.reports.end(), at), hook.reports.end());
#endif
}

} // namespace

namespace {

// A list file named like another kind of credential is never read: it would
// give its members that credential.
TEST(DnLists, ListsNamedLikeOtherCredentialsAreSkipped) {
    TempDir tmp;
    for (const char *name : {"dn:%2FC=XY%2FO=Example%2FCN=Site+Admin", "fqan:%2Fstaff", "dns:host",
                             "nist-loa:3", "kobl:auth-user", "dn%3A%2FC=XY",
                             "https%3A%2F%2Flists.example%2Fstaff", "dn-list", "DN:upper"})
        tmp.write(std::string("lists/") + name, kName);
    TestUser user;
    HookGuard hook;
    EXPECT_EQ(TOLVkoblUserLoadDNlists(user.get(), tmp.at("lists").c_str()), 1);
    EXPECT_EQ(user.gained(), (Names{"DN:upper", "dn-list", "https://lists.example/staff"}));
    const auto skipped = std::count_if(hook.reports.begin(), hook.reports.end(), [](auto &r) {
        return r.find("recurse4dnlists skips") == 0;
    });
    EXPECT_EQ(skipped, 6);
}

// A FIFO's data stays where it is: the walk looks at the type first and
// never opens it (the child's alarm ends a walk that waits).
TEST(DnLists, FifoDataIsNeverTaken) {
    TempDir tmp;
    tmp.write("lists/list", kName);
    const std::string fifo = tmp.at("lists/pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string data = kName + "\n";
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    const std::string path = tmp.at("lists");
    auto result = tolv_test::run_in_child([&] {
        alarm(tolv_test::kHangSeconds);
        TestUser user;
        return TOLVkoblUserLoadDNlists(user.get(), path.c_str()) == 1 &&
                       user.gained() == Names{"list"}
                   ? 0
                   : 1;
    });
    EXPECT_EQ(result.exit_code, 0);
    char back[64] = {};
    EXPECT_EQ(read(fd, back, sizeof back), static_cast<ssize_t>(data.size()));
    close(fd);
}

// Eight directories each linking to the seven others: without a bound the
// walk would visit every path of distinct directories, some 100,000 entries.
// It stops at the bound, says so, and returns 0.
TEST(DnLists, TheEntryBoundEndsTheWalk) {
    TempDir tmp;
    for (int i = 0; i < 8; ++i)
        tmp.mkdir("lists/d" + std::to_string(i));
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            if (i == j) continue;
            const std::string link =
                tmp.at("lists/d" + std::to_string(i) + "/to" + std::to_string(j));
            ASSERT_EQ(symlink(("../d" + std::to_string(j)).c_str(), link.c_str()), 0);
        }
    }
    TestUser user;
    HookGuard hook;
    EXPECT_EQ(TOLVkoblUserLoadDNlists(user.get(), tmp.at("lists").c_str()), 0);
    const auto stops = std::count_if(hook.reports.begin(), hook.reports.end(), [](auto &r) {
        return r.find("recurse4dnlists stops in ") == 0 &&
               r.find("more than 10000 entries") != std::string::npos;
    });
    EXPECT_EQ(stops, 1);
}

// A list over one piece rewritten in place (as "cat new > list" does) while
// walks read it: reads see a shorter file, never a signal.
TEST(DnLists, AListTruncatedWhileReadIsHarmless) {
    TempDir tmp;
    std::string big;
    while (big.size() < 1 << 20)
        big += "/C=XY/O=Example/CN=Someone Else " + std::to_string(big.size()) + "\n";
    big += kName + "\n";
    const std::string list = tmp.write("lists/staff", big);
    const std::string path = tmp.at("lists");
    auto result = tolv_test::run_in_child([&] {
        const pid_t writer = fork();
        if (writer == 0) {
            for (;;) {
                const int fd = open(list.c_str(), O_WRONLY | O_TRUNC);
                if (fd < 0) _exit(1);
                for (std::size_t at = 0; at < big.size(); at += 4096)
                    if (write(fd, big.data() + at, std::min<std::size_t>(4096, big.size() - at)) <
                        0)
                        _exit(1);
                close(fd);
            }
        }
        for (int i = 0; i < 300; ++i) {
            TestUser user;
            TOLVkoblUserLoadDNlists(user.get(), path.c_str());
        }
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        return 0;
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
}

} // namespace
