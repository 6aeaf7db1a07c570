// SPDX-License-Identifier: Apache-2.0
// Saving a policy file: the written bytes, and failures that must leave the
// previous file as it was.
#include "tolv_kobl/kobl_internal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using tolv_test::capture;
using tolv_test::read_file;
using tolv_test::TempDir;

struct Acl {
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    ~Acl() { TOLVkoblAclFree(acl); }
    // A null `auri` gives an entry without credentials. The credential and the entry are handed
    // over to the ACL, which is all the destructor frees.
    void add(const char *auri, TOLVkoblPerm allowed, TOLVkoblPerm denied) {
        TOLVkoblEntry *e = TOLVkoblEntryNew();
        e->allowed = allowed;
        e->denied = denied;
        if (auri != nullptr) TOLVkoblEntryAddCred(e, TOLVkoblCredCreate(auri, nullptr));
        TOLVkoblAclAddEntry(acl, e);
    }
};

TEST(XacmlSave, WritesTheDeclarationAndThePolicy) {
    TempDir dir;
    Acl acl;
    acl.add("dn:/O=Org/CN=Test", 5, 8);
    std::string file = dir.at("policy.xml");
    ASSERT_EQ(TOLVxacmlAclSave(acl.acl, file.c_str(), "/srv/web/a&b"), 1);
    // The body is taken from the printer itself, so this test fixes only the declaration in front
    // of it; the layout is checked by the golden files of the print tests.
    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                           capture([&](FILE *f) { TOLVxacmlAclPrint(acl.acl, f, "/srv/web/a&b"); });
    EXPECT_EQ(read_file(file), expected);
    // Saving again replaces the whole file.
    Acl empty;
    // The second document has no rules and a shorter resource, so bytes left over from the first
    // would show.
    ASSERT_EQ(TOLVxacmlAclSave(empty.acl, file.c_str(), "r"), 1);
    EXPECT_EQ(read_file(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                                   capture([&](FILE *f) { TOLVxacmlAclPrint(empty.acl, f, "r"); }));
}

TEST(XacmlSave, MissingDirectoryGivesZero) {
    TempDir dir;
    Acl acl;
    // Saving does not create the parent directories, and the check below confirms that no file
    // appears either.
    EXPECT_EQ(TOLVxacmlAclSave(acl.acl, dir.at("no/such/policy.xml").c_str(), "r"), 0);
    EXPECT_FALSE(read_file(dir.at("no/such/policy.xml")));
}

TEST(XacmlSave, TextXmlCannotCarryLeavesTheFileUntouched) {
    struct Case {
        const char *auri;
        TOLVkoblPerm allowed;
        const char *resource;
    };
    // Two cases spoil the AURI and two the resource. Bytes 0x01 and 0x1b are control characters
    // XML 1.0 does not allow, 0xff never occurs in UTF-8, and 0xc3 begins a two-byte character
    // that is cut short.
    for (const Case &c : {Case{"dn:/CN=\x01", 1, "r"}, Case{"dn:/CN=\xff", 0x10, "r"},
                          Case{"dn:/ok", 1, "/srv/\x1b"}, Case{"dn:/ok", 1, "/srv/\xc3"}}) {
        TempDir dir;
        std::string file = dir.write("p.xml", "old");
        Acl acl;
        acl.add(c.auri, c.allowed, 0);
        EXPECT_EQ(TOLVxacmlAclSave(acl.acl, file.c_str(), c.resource), 0) << c.auri << c.resource;
        EXPECT_EQ(read_file(file), "old");
    }
}

// A credential without AURI is written as any subject, which would let in
// everyone its entry (applying to nobody) keeps out; an entry that writes no
// rule puts no subject, so it does not count.
TEST(XacmlSave, CredentialWithoutAuriInARuleLeavesTheFileUntouched) {
    TempDir dir;
    for (TOLVkoblPerm allowed : {TOLV_PERM_READ, TOLV_PERM_NONE}) {
        for (TOLVkoblPerm denied : {TOLV_PERM_WRITE, TOLV_PERM_NONE}) {
            // Written anew on each pass, since the pass with both masks zero saves successfully
            // and replaces the content.
            std::string file = dir.write("p.xml", "old");
            Acl acl;
            acl.add("dn:/O=Org/CN=Test", 5, 0);
            acl.add("fqan:/vo", allowed, denied);
            TOLVkoblCred *nameless = TOLVkoblCredNew("person");
            TOLVkoblCredAddValue(nameless, "nd", "/C=UK/CN=Ann");
            // The test depends on this value leaving the AURI null, so it stops here if the
            // library ever derives one from it.
            ASSERT_EQ(nameless->auri, nullptr);
            // The second entry is the one under test; the first has a sound credential and a rule,
            // so the document is never without rules.
            TOLVkoblEntryAddCred(acl.acl->entries->next, nameless);
            const bool writes_rule = allowed != 0 || denied != 0;
            EXPECT_EQ(TOLVxacmlAclSave(acl.acl, file.c_str(), "r"), writes_rule ? 0 : 1)
                << allowed << " " << denied;
            if (writes_rule) {
                EXPECT_EQ(read_file(file), "old");
            }
            std::string printed = capture([&](FILE *f) { TOLVxacmlAclPrint(acl.acl, f, "r"); });
            // The search starts at the second entry's rule. With both masks zero there is no
            // "Entry2", the inner find gives npos, and a search from npos finds nothing, so the
            // result is false as expected.
            EXPECT_EQ(printed.find("<AnySubject/>", printed.find("Entry2")) != std::string::npos,
                      writes_rule);
        }
    }
}

TEST(XacmlSave, WriteFailureReturnsZeroAndKeepsTheOldFile) {
    TempDir dir;
    std::string file = dir.write("p.xml", "previous policy");
    // The signal setting and the size limit hold for a whole process, so they are changed in a
    // child to keep them away from the other tests.
    auto result = tolv_test::run_in_child([&] {
        Acl acl;
        // The AURIs alone come to 200 times 38, or 7600 bytes, well past the limit of 4096 set
        // below.
        for (int i = 0; i < 200; ++i)
            acl.add("dn:/O=Org/CN=Somebody With A Long Name", 31, 0);
        // By default this signal ends the process; when ignored, the write over the limit fails
        // with an error the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        // Exit code 0 means the save reported failure, 1 that it claimed success, and 2 above that
        // the limit could not be set.
        return TOLVxacmlAclSave(acl.acl, file.c_str(), "/srv") == 0 ? 0 : 1;
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(file), "previous policy");
}

} // namespace
