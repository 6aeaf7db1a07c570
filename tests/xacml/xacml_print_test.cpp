// SPDX-License-Identifier: Apache-2.0
// The XACML writer: the document frame, rule blocks, subjects and actions,
// compared byte for byte with the golden files of tests/xacml/golden.
#include "tolv_kobl/kobl_internal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tolv_test::capture;

// The expected output, kept as written in tests/xacml/golden/: a change of
// the printer's layout shows as a change of these files.
std::string golden(const std::string &name) {
    // The path is joined from a directory macro set at build time, so the tests do not depend on
    // the working directory.
    const std::string path = std::string(TOLV_TEST_DATA_DIR) + "/golden/" + name;
    std::optional<std::string> text = tolv_test::read_file(path);
    EXPECT_TRUE(text.has_value()) << "no golden file " << path;
    // A missing file fails here without ending the test. The placeholder then makes the caller's
    // comparison fail too, with the file's name in the message, and avoids reading an empty
    // optional.
    return text.value_or("(no golden file " + name + ")");
}

// An ACL built entry by entry; released with the fixture.
struct Acl {
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    ~Acl() { TOLVkoblAclFree(acl); }
    // Both masks are stored as given, zero included, and no `auris` means an entry without
    // credentials. The returned entry belongs to the ACL, so it may be used only while the fixture
    // lives and must not be freed by the test.
    TOLVkoblEntry *add(TOLVkoblPerm allowed, TOLVkoblPerm denied,
                       std::initializer_list<const char *> auris = {}) {
        TOLVkoblEntry *e = TOLVkoblEntryNew();
        e->allowed = allowed;
        e->denied = denied;
        for (const char *auri : auris) {
            TOLVkoblCred *c = TOLVkoblCredCreate(auri, nullptr);
            TOLVkoblEntryAddCred(e, c);
        }
        TOLVkoblAclAddEntry(acl, e);
        return e;
    }
    std::string print(const char *resource = "/srv/web") const {
        // Starts at -1, which is neither 0 nor 1, so a callback that never ran cannot pass for a
        // result.
        int result = -1;
        std::string out = capture([&](FILE *f) { result = TOLVxacmlAclPrint(acl, f, resource); });
        EXPECT_EQ(result, 1);
        return out;
    }
};

TEST(XacmlPrint, AclWithoutEntriesIsTheFrameAlone) {
    Acl acl;
    EXPECT_EQ(acl.print(), golden("empty.xml"));
}

TEST(XacmlPrint, OneEntryGivesOnePermitRuleWithActionsInBitOrder) {
    Acl acl;
    // The mask is built with write first, yet it carries no order of its own; the golden file
    // fixes the order the printer chooses.
    acl.add(TOLV_PERM_WRITE | TOLV_PERM_READ, 0, {"dn:/O=Org/CN=Test"});
    EXPECT_EQ(acl.print(), golden("one-entry.xml"));
}

TEST(XacmlPrint, EntriesKeepTheirNumberWhenAnEarlierOneWritesNothing) {
    Acl acl;
    acl.add(TOLV_PERM_READ, 0, {"a"});
    // Neither mask has a bit, so this entry writes no rule but still takes number 2, and the entry
    // for "c" is written as number 3.
    acl.add(0, 0, {"b"});
    acl.add(0, TOLV_PERM_WRITE, {"c"});
    EXPECT_EQ(acl.print(), golden("numbering.xml"));
}

TEST(XacmlPrint, PermitRuleComesBeforeDenyAndBothNameTheSubjects) {
    Acl acl;
    TOLVkoblEntry *e = acl.add(TOLV_PERM_READ, TOLV_PERM_ADMIN, {"dn:/X", "fqan:/vo"});
    int result = -1;
    // The entry is printed alone, without the document frame, under a number chosen by the caller
    // rather than by its place in the ACL.
    EXPECT_EQ(capture([&](FILE *f) { result = TOLVxacmlEntryPrint(e, f, 7); }),
              golden("entry-7.xml"));
    EXPECT_EQ(result, 1);
    // The number is written as %d writes it.
    std::string negative = capture([&](FILE *f) { TOLVxacmlEntryPrint(e, f, -3); });
    // Only the text up to the first line feed is compared: -3 becomes "Entry-3" and the permit
    // rule adds the "A".
    EXPECT_EQ(negative.substr(0, negative.find('\n')),
              "\t<Rule RuleId=\"Entry-3A\" Effect=\"Permit\">");
}

TEST(XacmlPrint, AuriAndResourceAreEscaped) {
    Acl acl;
    // One AURI holds the markup characters, both quotes, a control byte and a two-byte UTF-8
    // letter. Printing still returns 1 with the control byte, while TOLVxacmlAclSave refuses such
    // text, as xacml_save_test.cpp checks.
    acl.add(TOLV_PERM_LIST, 0, {"dn:/CN=a&b<c>'d\"\x01\xc3\xa9"});
    EXPECT_EQ(acl.print("/r&<>'\""), golden("escaped.xml"));
}

TEST(XacmlPrint, CredentialWithoutAuriIsAnySubjectAndEmptyAuriIsASubject) {
    TOLVkoblCred *none = TOLVkoblCredCreate("x", nullptr);
    std::free(none->auri);
    // Cleared after the free so that the printer meets a missing AURI and not a dangling pointer.
    none->auri = nullptr;
    TOLVkoblCred *empty = TOLVkoblCredCreate("", nullptr);
    // Built-in classes are written as subjects with their AURI.
    TOLVkoblCred *any = TOLVkoblCredNew("any-user");
    int r1 = -1, r2 = -1, r3 = -1;
    // All three go to one stream, so the golden file also fixes how consecutive credentials follow
    // each other.
    EXPECT_EQ(capture([&](FILE *f) {
                  r1 = TOLVxacmlCredPrint(none, f);
                  r2 = TOLVxacmlCredPrint(empty, f);
                  r3 = TOLVxacmlCredPrint(any, f);
              }),
              golden("credentials.xml"));
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(r2, 1);
    EXPECT_EQ(r3, 1);
    // No entry took these credentials, so the test frees them itself.
    TOLVkoblCredFree(none);
    TOLVkoblCredFree(empty);
    TOLVkoblCredFree(any);
}

TEST(XacmlPrint, SetsOutsideTheFivePermissionsGiveEmptyActions) {
    Acl acl;
    // 32 is the bit just above 16, the highest of the five. The mask is not zero, so a rule is
    // still written, but no action matches it.
    acl.add(32, 0, {"a"});
    acl.add(0, 32);
    EXPECT_EQ(acl.print(), golden("outside-permissions.xml"));
}

// The five single values write, in turn, the actions of actions.xml; any
// other value writes nothing.
TEST(XacmlPrint, PermPrintWritesOnlyExactSingleValues) {
    struct Case {
        TOLVkoblPerm perm;
        bool written;
    };
    std::string all;
    // Matching is by equality and not by bit: 3 is 1 and 2 together and writes nothing, and -1,
    // with every bit set, writes nothing either. A caller with a set has to pass its bits one at a
    // time.
    for (const Case &c :
         {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false}, Case{4, true},
          Case{8, true}, Case{16, true}, Case{32, false}, Case{-1, false}}) {
        int result = -1;
        std::string out = capture([&](FILE *f) { result = TOLVxacmlPermPrint(c.perm, f); });
        EXPECT_EQ(out.empty(), !c.written) << c.perm;
        EXPECT_EQ(result, c.written ? 1 : 0) << c.perm;
        // Joining the pieces lets one golden file check the text of 1, 2, 4, 8 and 16 in that
        // order.
        all += out;
    }
    EXPECT_EQ(all, golden("actions.xml"));
}

TEST(XacmlPrint, PermissionNamesAreReadFromTheTablesAtEachCall) {
    const char *saved = tolv_perm_syms[1];
    tolv_perm_syms[1] = "lesen";
    std::string out = capture([](FILE *f) { TOLVxacmlPermPrint(1, f); });
    // The table is shared by the whole process, so the name is put back before later tests can
    // print with it.
    tolv_perm_syms[1] = saved;
    EXPECT_EQ(out, golden("action-renamed.xml"));
    // "none" is never written, even for a value that matches its row.
    int saved_none = tolv_perm_vals[0];
    // Row 0 now matches 64 exactly, so only a rule about the row itself can keep the output empty.
    tolv_perm_vals[0] = 64;
    EXPECT_EQ(capture([](FILE *f) { TOLVxacmlPermPrint(64, f); }), "");
    // Reached even when the check above fails, because EXPECT does not leave the test; an ASSERT
    // there would leave the table changed.
    tolv_perm_vals[0] = saved_none;
}

TEST(XacmlPrint, NullArgumentsWriteNothing) {
    Acl acl;
    TOLVkoblEntry *e = acl.add(1, 0);
    EXPECT_EQ(capture([&](FILE *f) {
                  EXPECT_EQ(TOLVxacmlAclPrint(nullptr, f, "r"), 0);
                  EXPECT_EQ(TOLVxacmlAclPrint(acl.acl, f, nullptr), 0);
                  EXPECT_EQ(TOLVxacmlEntryPrint(nullptr, f, 1), 0);
                  EXPECT_EQ(TOLVxacmlCredPrint(nullptr, f), 0);
              }),
              "");
    // A null stream cannot go through capture, so these calls check the return value alone.
    EXPECT_EQ(TOLVxacmlAclPrint(acl.acl, nullptr, "r"), 0);
    EXPECT_EQ(TOLVxacmlEntryPrint(e, nullptr, 1), 0);
    EXPECT_EQ(TOLVxacmlPermPrint(1, nullptr), 0);
}

} // namespace
