// SPDX-License-Identifier: Apache-2.0
// The safe save: replace by rename with its failure paths, in-place writes
// where no file can be made beside the target, and links followed only to
// their owners' files.
#include "common/safe_save.h"

#include "support/test_support.h"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tolv_test::names_in;
using tolv_test::read_file;
using tolv_test::TempDir;

// Saves small documents through a writer callback and then looks at what is left on disk: content,
// mode, owner, inode number and the names in the directory. The inode tells the two ways of saving
// apart, since a rename brings a new one and a rewrite in place keeps the old. The list of names
// shows whether a temporary file was left behind. Cases that need another account or a file-size
// limit run the save in a child process, because neither can be undone in the test's own process,
// and bring the outcome back as an exit code.
constexpr uid_t kNobody = 65534;

// The context is the text itself. A writer returns nothing, so the save has to learn of a failed
// write from the stream.
void write_text(std::FILE *stream, const void *context) {
    std::fputs(static_cast<const char *>(context), stream);
}

// Writes far more than a small file-size limit allows.
void write_large(std::FILE *stream, const void *) {
    // 64 blocks of 4096 bytes make 262144 bytes, far above the 1000 bytes the tests allow.
    std::string block(4096, 'x');
    for (int i = 0; i < 64; ++i)
        std::fwrite(block.data(), 1, block.size(), stream);
}

// Uses lstat, so a link is reported as a link and not as its target. The structure starts zeroed,
// so after a failed call the later checks compare zeros and not leftover memory.
struct stat stat_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Drops to an unprivileged user inside a forked child; false when not root.
bool drop_privileges() {
    // The order matters: changing the groups needs root, so the user id has to go last. The chain
    // stops at the first step that fails.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

TEST(SafeSave, NewFileGetsContentAndFopenModeAndLeavesNoTemporary) {
    TempDir dir;
    std::string path = dir.at("new.kobl");
    // A file opened for writing by fopen asks for mode 0666; the mask 027 takes away group write
    // and everything for others, which leaves 0640. The mask belongs to the whole process, so it
    // is put back straight after the save.
    mode_t old_mask = ::umask(027);
    int result = tolv::save_document(path.c_str(), write_text, "hello\n");
    ::umask(old_mask);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read_file(path), "hello\n");
    EXPECT_EQ(stat_of(path).st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new.kobl"});
}

TEST(SafeSave, ReplacementKeepsModeAndOwner) {
    TempDir dir;
    std::string path = dir.write("acl", "old content that is longer\n");
    // An unusual mode on purpose: a new file under the common mask 022 would get 0644, so 0604 can
    // only come from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    // The old file still exists while its replacement is being written, so the two cannot share an
    // inode number, and a changed number proves the rename.
    ino_t old_inode = stat_of(path).st_ino;

    EXPECT_EQ(tolv::save_document(path.c_str(), write_text, "new\n"), 1);
    EXPECT_EQ(read_file(path), "new\n");
    struct stat st = stat_of(path);
    EXPECT_NE(st.st_ino, old_inode) << "replaced by rename, not rewritten";
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"acl"});
}

TEST(SafeSave, SymbolicLinksStayLinksAndTheirTargetIsReplaced) {
    TempDir dir;
    // The chain leads from "chain" through "relative" to sub/real. The relative targets count from
    // the directory that holds the link, so the replacement has to be made in sub, which is why
    // the names there are checked as well.
    std::string real = dir.write("sub/real", "old\n");
    ASSERT_EQ(::symlink("sub/real", dir.at("relative").c_str()), 0);
    ASSERT_EQ(::symlink(dir.at("relative").c_str(), dir.at("chain").c_str()), 0);
    ASSERT_EQ(::symlink("sub/absent", dir.at("dangling").c_str()), 0);

    EXPECT_EQ(tolv::save_document(dir.at("chain").c_str(), write_text, "through two\n"), 1);
    EXPECT_TRUE(S_ISLNK(stat_of(dir.at("chain")).st_mode));
    EXPECT_TRUE(S_ISLNK(stat_of(dir.at("relative")).st_mode));
    EXPECT_EQ(read_file(real), "through two\n");

    // The target of a dangling link is created where the link points, and the link itself stays.
    EXPECT_EQ(tolv::save_document(dir.at("dangling").c_str(), write_text, "made\n"), 1);
    EXPECT_TRUE(S_ISLNK(stat_of(dir.at("dangling")).st_mode));
    EXPECT_EQ(read_file(dir.at("sub/absent")), "made\n");
    EXPECT_EQ(names_in(dir.at("sub")), (std::vector<std::string>{"absent", "real"}));

    ASSERT_EQ(::symlink("loop", dir.at("loop").c_str()), 0);
    EXPECT_EQ(tolv::save_document(dir.at("loop").c_str(), write_text, "x"), 0);
}

// A missing parent directory is not created, a directory is not replaced, and an empty or null
// name fails. The final list of names shows that none of these attempts left anything behind.
TEST(SafeSave, RefusedTargets) {
    TempDir dir;
    EXPECT_EQ(tolv::save_document(dir.at("missing/acl").c_str(), write_text, "x"), 0);
    EXPECT_FALSE(read_file(dir.at("missing/acl")).has_value());
    EXPECT_EQ(tolv::save_document(dir.mkdir("a-directory").c_str(), write_text, "x"), 0);
    EXPECT_EQ(tolv::save_document("", write_text, "x"), 0);
    EXPECT_EQ(tolv::save_document(nullptr, write_text, "x"), 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a-directory"});
}

TEST(SafeSave, FileSizeLimitFailsAndKeepsTheOldFile) {
    TempDir dir;
    const std::string old = "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n</kobl>\n";
    std::string path = dir.write("acl", old);
    auto child = tolv_test::run_in_child([&] {
        // By default the signal for an exceeded size limit ends the process. Ignored, it lets the
        // write fail with an error that the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        // The exit code is turned round here: 0 means that the save reported failure as expected,
        // 1 that it claimed success, and 2 that the limit could not be set.
        return tolv::save_document(path.c_str(), write_large, nullptr) == 0 ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0) << "save under the size limit must report failure";
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"acl"});
}

TEST(SafeSave, WriteErrorOnADeviceIsReported) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
    // The single byte fits in the stream's buffer, so the device's error comes up only when the
    // buffer is flushed. A save that checked no more than the writer's own calls would miss it.
    EXPECT_EQ(tolv::save_document("/dev/full", write_text, "x"), 0);
    if (::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode)) {
        EXPECT_EQ(tolv::save_document("/dev/null", write_text, "x"), 1);
    }
}

TEST(SafeSave, ReadOnlyTargetIsNotReplacedThroughAWritableDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of another user";
    TempDir dir;
    // Everyone may create and rename files in this directory, so a replacement by rename would
    // succeed although the file itself is not writable for the other account. The save has to
    // respect the file's own mode.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    std::string path = dir.write("acl", "guarded\n");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0); // owned by root, dir writable by all
    auto child = tolv_test::run_in_child([&] {
        if (!drop_privileges()) return 2;
        // The save's result becomes the exit code, so a failed set-up returns 2, which neither
        // outcome of a save can be confused with.
        return tolv::save_document(path.c_str(), write_text, "taken over\n");
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(read_file(path), "guarded\n");
    EXPECT_EQ(stat_of(path).st_uid, 0u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"acl"});
}

TEST(SafeSave, WritableFileInReadOnlyDirectoryIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of another user";
    TempDir dir;
    // The reverse of the previous test: the file belongs to the unprivileged account, but no
    // temporary file can be made beside it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0); // root's, not writable by nobody
    std::string path = dir.write("acl", "old old old\n");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ino_t inode = stat_of(path).st_ino;
    std::string absent = dir.at("absent");
    auto child = tolv_test::run_in_child([&] {
        if (!drop_privileges()) return 2;
        // Proves that the directory really refuses new files; otherwise the in-place path might
        // not be the one tested.
        if (tolv::save_document(absent.c_str(), write_text, "x") != 0) return 3;
        return tolv::save_document(path.c_str(), write_text, "new\n");
    });
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(stat_of(path).st_ino, inode);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"acl"});
}

// Where no new file can be made beside it, a save rewrites the file in
// place; when that write fails (here a size limit), the old content is
// written back and the file still loads.
TEST(SafeSave, FailedInPlaceWriteRestoresTheOldContent) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0); // root's, not writable by nobody
    const std::string old = "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n</kobl>\n";
    std::string path = dir.write("acl", old);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    const ino_t inode = stat_of(path).st_ino;
    // With the size signal ignored, and with its default action, which would
    // end the process in the middle of the rewrite.
    for (auto action : {SIG_IGN, SIG_DFL}) {
        auto child = tolv_test::run_in_child([&] {
            if (!drop_privileges()) return 2;
            std::signal(SIGXFSZ, action);
            // The limit is far too small for the new content but leaves ample room for the 53
            // bytes of the old, so that they can be written back.
            struct rlimit limit = {1000, 1000};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
            return tolv::save_document(path.c_str(), write_large, nullptr);
        });
        EXPECT_EQ(child.exit_code, 0) << "the failed write must be reported";
        EXPECT_EQ(read_file(path), old);
        // The same inode shows that the old content was restored into the file itself.
        EXPECT_EQ(stat_of(path).st_ino, inode);
    }
    TOLVkoblAcl *acl = TOLVkoblAclLoadFile(path.c_str());
    EXPECT_NE(acl, nullptr);
    TOLVkoblAclFree(acl);
}

// A save as root through a link that a site user made follows it only to
// the user's own files: user/.kobl -> ../victim.conf once overwrote a
// root-owned file outside the user's directory.
TEST(SafeSave, LinksAreFollowedOnlyToTheirOwnersFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of another user";
    TempDir dir;
    const std::string victim = dir.write("victim.conf", "secret=1\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string user = dir.mkdir("user");
    ASSERT_EQ(::chown(user.c_str(), kNobody, kNobody), 0);
    const std::string own = dir.write("user/own.kobl", "old\n");
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
    struct Link {
        std::string name, target;
        bool followed;
    };
    // Whether a link is followed depends on who owns what it finally leads to. chain.kobl points
    // at another link of the same user, but that one ends at root's victim.conf, so both are
    // refused. fresh-target does not exist yet, but would be made in the user's own directory, so
    // that save goes through.
    const Link links[] = {
        {"user/.kobl", "../victim.conf", false},
        {"user/new.kobl", "../made-by-root", false}, // would be made in root's directory
        {"user/chain.kobl", "mine.kobl", false},     // leads on to the victim
        {"user/mine.kobl", "../victim.conf", false},
        {"user/ok.kobl", "own.kobl", true},
        {"user/fresh.kobl", "fresh-target", true},
    };
    // All links are made before the first save, because chain.kobl leads to mine.kobl, which comes
    // later in the list.
    for (const Link &l : links) {
        const std::string at = dir.at(l.name);
        ASSERT_EQ(::symlink(l.target.c_str(), at.c_str()), 0);
        // lchown changes the link itself. A plain chown would follow it and give victim.conf to
        // the user, which would defeat the test, and it would fail on links whose target does not
        // exist.
        ASSERT_EQ(::lchown(at.c_str(), kNobody, kNobody), 0);
    }
    for (const Link &l : links) {
        EXPECT_EQ(tolv::save_document(dir.at(l.name).c_str(), write_text, "written\n"),
                  l.followed ? 1 : 0)
            << l.name;
        EXPECT_TRUE(S_ISLNK(stat_of(dir.at(l.name)).st_mode)) << l.name;
    }
    EXPECT_EQ(read_file(victim), "secret=1\n");
    EXPECT_FALSE(read_file(dir.at("made-by-root")).has_value());
    EXPECT_EQ(read_file(own), "written\n");
    EXPECT_EQ(read_file(dir.at("user/fresh-target")), "written\n");
    // The public savers take the same path.
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    EXPECT_EQ(TOLVkoblAclSave(acl, dir.at("user/.kobl").c_str()), 0);
    EXPECT_EQ(TOLVxacmlAclSave(acl, dir.at("user/.kobl").c_str(), "/r"), 0);
    TOLVkoblAclFree(acl);
    EXPECT_EQ(read_file(victim), "secret=1\n");
}

} // namespace
