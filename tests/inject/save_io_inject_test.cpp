// SPDX-License-Identifier: Apache-2.0
// Input/output failures injected into the safe save of both languages: a
// write that hits the file-size limit, a failed file or directory sync, a
// failed rename, an owner that cannot be taken over. Each asserts the saver's
// documented result and that the target is the old document or the whole new
// one, with no scratch file left beside it.
#include "io_fail.h"

#include "support/test_support.h"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using inject::io::Armed;
using inject::io::Call;

const char kOld[] = "<?xml version=\"1.0\"?>\n<kobl>\n<entry><any-user/><allow><read/></allow>"
                    "</entry>\n</kobl>\n";

// An ACL whose document is a few hundred bytes in either language.
TOLVkoblAcl *fixture_acl() {
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    for (int i = 0; i < 3; ++i) {
        TOLVkoblEntry *entry = TOLVkoblEntryNew();
        TOLVkoblEntryAddCred(entry,
                             TOLVkoblCredCreate("dn:/C=XY/CN=User+", std::to_string(i).c_str()));
        TOLVkoblEntryAllowPerm(entry, TOLV_PERM_READ | TOLV_PERM_LIST);
        TOLVkoblEntryDenyPerm(entry, TOLV_PERM_ADMIN);
        TOLVkoblAclAddEntry(acl, entry);
    }
    return acl;
}

struct Saver {
    const char *name;
    int (*save)(const TOLVkoblAcl *, const char *);
};
int save_policy(const TOLVkoblAcl *acl, const char *file) {
    return TOLVxacmlAclSave(acl, file, "https://example.org/site/");
}
const Saver kSavers[] = {{"ACL language", TOLVkoblAclSave}, {"XACML", save_policy}};

// What a successful save writes, taken from a save that nothing disturbs.
std::string saved_document(const Saver &saver, const TOLVkoblAcl *acl) {
    tolv_test::TempDir dir;
    const std::string path = dir.at("clean");
    EXPECT_EQ(saver.save(acl, path.c_str()), 1);
    return tolv_test::read_file(path).value_or("");
}

// Every name in the directory but the target's.
std::vector<std::string> others_in(const std::string &dir, const std::string &target) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != target) names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

struct Site {
    tolv_test::TempDir dir;
    std::string path = dir.write("site/.kobl", kOld);
    std::string content() const { return tolv_test::read_file(path).value_or("(gone)"); }
    std::vector<std::string> leftovers() const { return others_in(dir.at("site"), ".kobl"); }
};

// A write refused at the file-size limit, at every point of the document:
// the save fails and the old file stays whole. The limit is set in a child,
// which reports the save's result as its exit code.
TEST(SaveIoInject, WriteFailureLeavesTheOldFileWhole) {
    TOLVkoblAcl *acl = fixture_acl();
    for (const Saver &saver : kSavers) {
        SCOPED_TRACE(saver.name);
        const std::string whole = saved_document(saver, acl);
        ASSERT_GT(whole.size(), 100u);
        for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{40}, whole.size() / 2,
                                  whole.size() - 1, whole.size()}) {
            SCOPED_TRACE("file size limit " + std::to_string(limit));
            Site site;
            auto child = tolv_test::run_in_child([&] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
                if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
                return saver.save(acl, site.path.c_str());
            });
            ASSERT_EQ(child.signal, 0);
            // The whole document fits exactly at the last limit: the harness
            // can tell a save that succeeds.
            const int want = limit >= whole.size() ? 1 : 0;
            EXPECT_EQ(child.exit_code, want);
            EXPECT_EQ(site.content(), want == 1 ? whole : std::string(kOld));
            EXPECT_TRUE(site.leftovers().empty()) << site.leftovers().front();
        }
    }
    TOLVkoblAclFree(acl);
}

// A failed sync of the new file or a failed rename: 0, the old file whole. A
// failed sync of the directory comes after the rename: 0, and the target is
// the whole new document, never a mixture.
TEST(SaveIoInject, SyncAndRenameFailures) {
    const struct {
        const char *what;
        Call call;
        int err;
        bool renamed;
    } cases[] = {
        {"file sync, EIO", Call::fsync_file, EIO, false},
        {"file sync, ENOSPC", Call::fsync_file, ENOSPC, false},
        {"rename, EIO", Call::rename, EIO, false},
        {"rename, EXDEV", Call::rename, EXDEV, false},
        {"directory sync, EIO", Call::fsync_dir, EIO, true},
    };
    TOLVkoblAcl *acl = fixture_acl();
    for (const Saver &saver : kSavers) {
        const std::string whole = saved_document(saver, acl);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(saver.name) + ", " + c.what);
            Site site;
            int result;
            long failed;
            {
                Armed armed(c.call, 1, c.err, true);
                result = saver.save(acl, site.path.c_str());
                failed = armed.failed();
            }
            ASSERT_GE(failed, 1) << "the save never made that call";
            EXPECT_EQ(result, 0);
            EXPECT_EQ(site.content(), c.renamed ? whole : std::string(kOld));
            EXPECT_TRUE(site.leftovers().empty()) << site.leftovers().front();
        }
    }
    TOLVkoblAclFree(acl);
}

// The old file's owner cannot be taken over (only root can give a file to
// another user, so only root gets this far): the save goes on, keeping the
// group where that alone may be changed, and the permission bits always.
TEST(SaveIoInject, OwnerThatCannotBeTakenOverStillSaves) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the old file another owner";
    const uid_t other_uid = 4321;
    const gid_t other_gid = 4322;
    TOLVkoblAcl *acl = fixture_acl();
    for (const Saver &saver : kSavers) {
        const std::string whole = saved_document(saver, acl);
        for (bool group_too : {false, true}) {
            SCOPED_TRACE(std::string(saver.name) + (group_too ? ", group refused too" : ""));
            Site site;
            ASSERT_EQ(::chown(site.path.c_str(), other_uid, other_gid), 0);
            ASSERT_EQ(::chmod(site.path.c_str(), 0640), 0);
            int result;
            {
                Armed armed(Call::fchown, 1, EPERM, group_too);
                result = saver.save(acl, site.path.c_str());
                ASSERT_GE(armed.failed(), 1) << "the save never tried to take the owner over";
            }
            EXPECT_EQ(result, 1);
            EXPECT_EQ(site.content(), whole);
            struct stat st;
            ASSERT_EQ(::stat(site.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_gid, group_too ? ::getegid() : other_gid);
            EXPECT_TRUE(site.leftovers().empty());
        }
    }
    TOLVkoblAclFree(acl);
}

} // namespace
