// SPDX-License-Identifier: Apache-2.0
// The ACL saver: the document written whole, what XML cannot hold refused,
// and the old file kept on failure (the safe save's own tests are
// common's).
#include "tolv_kobl/kobl_internal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using tolv_test::names_in;
using tolv_test::read_file;
using tolv_test::TempDir;

TOLVkoblAcl *example_acl() {
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    TOLVkoblEntry *entry = TOLVkoblEntryNew();
    TOLVkoblEntryAddCred(entry, TOLVkoblCredCreate("dn:/C=XY/CN=Test+User", nullptr));
    TOLVkoblEntryAllowPerm(entry, 5);
    TOLVkoblEntryDenyPerm(entry, 8);
    TOLVkoblAclAddEntry(acl, entry);
    return acl;
}

TEST(AclSave, WritesTheDocumentByteForByte) {
    TempDir dir;
    TOLVkoblAcl *acl = example_acl();
    std::string path = dir.at(".kobl");
    EXPECT_EQ(TOLVkoblAclSave(acl, path.c_str()), 1);
    EXPECT_EQ(read_file(path), "<?xml version=\"1.0\"?>\n"
                               "<kobl version=\"0.9.0\">\n"
                               "<entry>\n"
                               "<cred>\n"
                               "<auri>dn:/C=XY/CN=Test+User</auri>\n"
                               "</cred>\n"
                               "<allow><read/><list/></allow>\n"
                               "<deny><write/></deny>\n"
                               "</entry>\n"
                               "</kobl>\n");
    EXPECT_EQ(TOLVkoblAclSave(acl, dir.at("missing/.kobl").c_str()), 0);
    EXPECT_EQ(TOLVkoblAclSave(nullptr, path.c_str()), 0);
    EXPECT_EQ(TOLVkoblAclSave(acl, nullptr), 0);
    TOLVkoblAclFree(acl);
}

TEST(AclSave, AuriThatXmlCannotHoldLeavesTheFileUntouched) {
    TempDir dir;
    std::string path = dir.write(".kobl", "previous\n");
    for (const char *bad : {"dn:/a\x01z", "dn:/caf\xC3", "dn:/\xEF\xBF\xBF", "dn:/a\x1bz"}) {
        TOLVkoblAcl *acl = example_acl();
        // The bad credential sits behind a good one, in a later entry.
        TOLVkoblEntry *second = TOLVkoblEntryNew();
        TOLVkoblEntryAddCred(second, TOLVkoblCredCreate("kobl:any-user", nullptr));
        TOLVkoblEntryAddCred(second, TOLVkoblCredCreate(bad, nullptr));
        TOLVkoblAclAddEntry(acl, second);
        EXPECT_EQ(TOLVkoblAclSave(acl, path.c_str()), 0) << tolv_test::hex(bad, std::strlen(bad));
        EXPECT_EQ(read_file(path), "previous\n");
        TOLVkoblAclFree(acl);
    }
    // Tab, line feed and carriage return are XML text.
    TOLVkoblAcl *acl = example_acl();
    TOLVkoblEntryAddCred(acl->entries, TOLVkoblCredCreate("dn:/a\tb\nc\rd", nullptr));
    EXPECT_EQ(TOLVkoblAclSave(acl, path.c_str()), 1);
    TOLVkoblAclFree(acl);
    EXPECT_NE(read_file(path), "previous\n");
}

// The writer leaves out a credential without AURI, so its entry, which
// applies to nobody, would read back as one for everyone (or for fewer
// credentials): such an ACL is never saved, wherever the credential stands.
TEST(AclSave, CredentialWithoutAuriLeavesTheFileUntouched) {
    TempDir dir;
    std::string path = dir.write(".kobl", "previous\n");
    auto unknown_value = [] {
        TOLVkoblCred *c = TOLVkoblCredNew("person");
        TOLVkoblCredAddValue(c, "nd", "/C=UK/CN=Ann");
        return c;
    };
    auto never_valued = [] { return TOLVkoblCredNew("dns"); };
    auto empty = [] { return TOLVkoblCredCreate("", nullptr); };
    for (auto make : {+unknown_value, +never_valued, +empty}) {
        for (bool alone : {true, false}) {
            TOLVkoblAcl *acl = example_acl();
            TOLVkoblEntry *second = TOLVkoblEntryNew();
            if (!alone) TOLVkoblEntryAddCred(second, TOLVkoblCredCreate("fqan:/vo", nullptr));
            TOLVkoblEntryAddCred(second, make());
            TOLVkoblEntryAllowPerm(second, TOLV_PERM_READ);
            TOLVkoblAclAddEntry(acl, second);
            EXPECT_EQ(TOLVkoblAclSave(acl, path.c_str()), 0) << "alone " << alone;
            EXPECT_EQ(read_file(path), "previous\n");
            // The printer to a caller's stream still writes what it can.
            std::string printed =
                tolv_test::capture([&](std::FILE *f) { EXPECT_EQ(TOLVkoblAclPrint(acl, f), 1); });
            EXPECT_NE(printed.find("<allow><read/></allow>"), std::string::npos);
            TOLVkoblAclFree(acl);
        }
    }
}

TEST(AclSave, FileSizeLimitFailsAndKeepsTheOldAcl) {
    TempDir dir;
    TOLVkoblAcl *small = example_acl();
    std::string path = dir.at(".kobl");
    ASSERT_EQ(TOLVkoblAclSave(small, path.c_str()), 1);
    TOLVkoblAclFree(small);
    std::optional<std::string> before = read_file(path);

    TOLVkoblAcl *large = example_acl();
    for (int i = 0; i < 200; ++i) {
        TOLVkoblEntry *entry = TOLVkoblEntryNew();
        TOLVkoblEntryAddCred(
            entry, TOLVkoblCredCreate("dn:/C=XY/O=Some+Organisation/CN=Someone", nullptr));
        TOLVkoblEntryAllowPerm(entry, 31);
        TOLVkoblAclAddEntry(large, entry);
    }
    auto child = tolv_test::run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return TOLVkoblAclSave(large, path.c_str());
    });
    TOLVkoblAclFree(large);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".kobl"});
}

} // namespace

namespace {} // namespace
