// The XACML writer: the document frame, rule blocks, subjects and actions,
// compared byte for byte.
#include "tolv_kobl/kobl_internal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolv_test::capture;

const std::string kS = "http://www.w3.org/2001/XMLSchema#string";

// Lines 2 to 26 of a policy about `resource` (already escaped).
std::string policy_head(const std::string &resource) {
    return "<Policy\txmlns=\"urn:oasis:names:tc:xacml:1.0:policy\"\n"
           "\txmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
           "\txsi:schemaLocation=\"urn:oasis:names:tc:xacml:1.0:policy "
           "cs-xacml-schema-policy-01.xsd\"\n"
           "\tPolicyId=\"TolvanexPolicy\"\n"
           "\tRuleCombiningAlgId=\"urn:oasis:names:tc:xacml:1.0:rule-combining-algorithm:deny-"
           "overrides\">\n"
           "\n"
           "\t<Target>\n"
           "\t\t<Resources>\n"
           "\t\t\t<Resource>\n"
           "\t\t\t\t<ResourceMatch "
           "MatchId=\"urn:oasis:names:tc:xacml:1.0:function:string-equal\">\n"
           "\t\t\t\t\t<AttributeValue DataType=\"" +
           kS + "\">" + resource +
           "</AttributeValue>\n"
           "\t\t\t\t\t<ResourceAttributeDesignator\n"
           "\t\t\t\t\t\tAttributeId=\"urn:oasis:names:tc:xacml:1.0:resource:resource-id\"\n"
           "\t\t\t\t\t\tDataType=\"" +
           kS +
           "\"/>\n"
           "\t\t\t\t</ResourceMatch>\n"
           "\t\t\t</Resource>\n"
           "\t\t</Resources>\n"
           "\t\t<Subjects>\n"
           "\t\t\t<AnySubject/>\n"
           "\t\t</Subjects>\n"
           "\t\t<Actions>\n"
           "\t\t\t<AnyAction/>\n"
           "\t\t</Actions>\n"
           "\t</Target>\n"
           "\n";
}

std::string subject(const std::string &auri) {
    return "\t\t\t\t<Subject>\n"
           "\t\t\t\t\t<SubjectMatch "
           "MatchId=\"urn:oasis:names:tc:xacml:1.0:function:string-equal\">\n"
           "\t\t\t\t\t\t<AttributeValue DataType=\"" +
           kS + "\">" + auri +
           "</AttributeValue>\n"
           "\t\t\t\t\t\t<SubjectAttributeDesignator\n"
           "\t\t\t\t\t\t\tAttributeId=\"cred\"\n"
           "\t\t\t\t\t\t\tDataType=\"auri\"/>\n"
           "\t\t\t\t\t</SubjectMatch>\n"
           "\t\t\t\t</Subject>\n";
}

std::string action(const std::string &name) {
    return "\t\t\t\t<Action>\n"
           "\t\t\t\t\t<ActionMatch "
           "MatchId=\"urn:oasis:names:tc:xacml:1.0:function:string-equal\">\n"
           "\t\t\t\t\t\t<AttributeValue DataType=\"" +
           kS + "\">" + name +
           "</AttributeValue>\n"
           "\t\t\t\t\t\t<ActionAttributeDesignator\n"
           "\t\t\t\t\t\t\tAttributeId=\"urn:oasis:names:tc:xacml:1.0:action:action-id\"\n"
           "\t\t\t\t\t\t\tDataType=\"" +
           kS +
           "\"/>\n"
           "\t\t\t\t\t</ActionMatch>\n"
           "\t\t\t\t</Action>\n";
}

std::string rule(const std::string &id, const std::string &effect, const std::string &subjects,
                 const std::string &actions) {
    return "\t<Rule RuleId=\"" + id + "\" Effect=\"" + effect +
           "\">\n"
           "\t\t<Target>\n"
           "\t\t\t<Subjects>\n" +
           subjects +
           "\t\t\t</Subjects>\n"
           "\t\t\t<Actions>\n" +
           actions +
           "\t\t\t</Actions>\n"
           "\t\t</Target>\n"
           "\t</Rule>\n";
}

// An ACL built entry by entry; released with the fixture.
struct Acl {
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    ~Acl() { TOLVkoblAclFree(acl); }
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
        int result = -1;
        std::string out = capture([&](FILE *f) { result = TOLVxacmlAclPrint(acl, f, resource); });
        EXPECT_EQ(result, 1);
        return out;
    }
};

TEST(XacmlPrint, AclWithoutEntriesIsTheFrameAlone) {
    Acl acl;
    EXPECT_EQ(acl.print(), policy_head("/srv/web") + "</Policy>\n");
}

TEST(XacmlPrint, OneEntryGivesOnePermitRuleWithActionsInBitOrder) {
    Acl acl;
    acl.add(TOLV_PERM_WRITE | TOLV_PERM_READ, 0, {"dn:/O=Org/CN=Test"});
    EXPECT_EQ(acl.print(), policy_head("/srv/web") +
                               rule("Entry1A", "Permit", subject("dn:/O=Org/CN=Test"),
                                    action("read") + action("write")) +
                               "</Policy>\n");
}

TEST(XacmlPrint, EntriesKeepTheirNumberWhenAnEarlierOneWritesNothing) {
    Acl acl;
    acl.add(TOLV_PERM_READ, 0, {"a"});
    acl.add(0, 0, {"b"});
    acl.add(0, TOLV_PERM_WRITE, {"c"});
    EXPECT_EQ(acl.print(),
              policy_head("/srv/web") + rule("Entry1A", "Permit", subject("a"), action("read")) +
                  rule("Entry3D", "Deny", subject("c"), action("write")) + "</Policy>\n");
}

TEST(XacmlPrint, PermitRuleComesBeforeDenyAndBothNameTheSubjects) {
    Acl acl;
    TOLVkoblEntry *e = acl.add(TOLV_PERM_READ, TOLV_PERM_ADMIN, {"dn:/X", "fqan:/vo"});
    const std::string subjects = subject("dn:/X") + subject("fqan:/vo");
    int result = -1;
    EXPECT_EQ(capture([&](FILE *f) { result = TOLVxacmlEntryPrint(e, f, 7); }),
              rule("Entry7A", "Permit", subjects, action("read")) +
                  rule("Entry7D", "Deny", subjects, action("admin")));
    EXPECT_EQ(result, 1);
    // The number is written as %d writes it.
    std::string negative = capture([&](FILE *f) { TOLVxacmlEntryPrint(e, f, -3); });
    EXPECT_EQ(negative.substr(0, negative.find('\n')),
              "\t<Rule RuleId=\"Entry-3A\" Effect=\"Permit\">");
}

TEST(XacmlPrint, AuriAndResourceAreEscaped) {
    Acl acl;
    acl.add(TOLV_PERM_LIST, 0, {"dn:/CN=a&b<c>'d\"\x01\xc3\xa9"});
    EXPECT_EQ(acl.print("/r&<>'\""),
              policy_head("/r&amp;&lt;&gt;&apos;&quot;") +
                  rule("Entry1A", "Permit",
                       subject("dn:/CN=a&amp;b&lt;c&gt;&apos;d&quot;\x01\xc3\xa9"),
                       action("list")) +
                  "</Policy>\n");
}

TEST(XacmlPrint, CredentialWithoutAuriIsAnySubjectAndEmptyAuriIsASubject) {
    TOLVkoblCred *none = TOLVkoblCredCreate("x", nullptr);
    std::free(none->auri);
    none->auri = nullptr;
    TOLVkoblCred *empty = TOLVkoblCredCreate("", nullptr);
    int r1 = -1, r2 = -1;
    EXPECT_EQ(capture([&](FILE *f) { r1 = TOLVxacmlCredPrint(none, f); }),
              "\t\t\t\t<AnySubject/>\n");
    EXPECT_EQ(capture([&](FILE *f) { r2 = TOLVxacmlCredPrint(empty, f); }), subject(""));
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(r2, 1);
    // Built-in classes are written as subjects with their AURI.
    TOLVkoblCred *any = TOLVkoblCredNew("any-user");
    EXPECT_EQ(capture([&](FILE *f) { TOLVxacmlCredPrint(any, f); }), subject("kobl:any-user"));
    TOLVkoblCredFree(none);
    TOLVkoblCredFree(empty);
    TOLVkoblCredFree(any);
}

TEST(XacmlPrint, SetsOutsideTheFivePermissionsGiveEmptyActions) {
    Acl acl;
    acl.add(32, 0, {"a"});
    acl.add(0, 32);
    EXPECT_EQ(acl.print(), policy_head("/srv/web") + rule("Entry1A", "Permit", subject("a"), "") +
                               rule("Entry2D", "Deny", "", "") + "</Policy>\n");
}

TEST(XacmlPrint, PermPrintWritesOnlyExactSingleValues) {
    struct Case {
        TOLVkoblPerm perm;
        const char *name; // null: nothing written
    };
    for (const Case &c :
         {Case{0, nullptr}, Case{1, "read"}, Case{2, "exec"}, Case{3, nullptr}, Case{4, "list"},
          Case{8, "write"}, Case{16, "admin"}, Case{32, nullptr}, Case{-1, nullptr}}) {
        int result = -1;
        std::string out = capture([&](FILE *f) { result = TOLVxacmlPermPrint(c.perm, f); });
        EXPECT_EQ(out, c.name != nullptr ? action(c.name) : "") << c.perm;
        EXPECT_EQ(result, c.name != nullptr ? 1 : 0) << c.perm;
    }
}

TEST(XacmlPrint, PermissionNamesAreReadFromTheTablesAtEachCall) {
    const char *saved = tolv_perm_syms[1];
    tolv_perm_syms[1] = "lesen";
    std::string out = capture([](FILE *f) { TOLVxacmlPermPrint(1, f); });
    tolv_perm_syms[1] = saved;
    EXPECT_EQ(out, action("lesen"));
    // "none" is never written, even for a value that matches its row.
    int saved_none = tolv_perm_vals[0];
    tolv_perm_vals[0] = 64;
    EXPECT_EQ(capture([](FILE *f) { TOLVxacmlPermPrint(64, f); }), "");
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
    EXPECT_EQ(TOLVxacmlAclPrint(acl.acl, nullptr, "r"), 0);
    EXPECT_EQ(TOLVxacmlEntryPrint(e, nullptr, 1), 0);
    EXPECT_EQ(TOLVxacmlPermPrint(1, nullptr), 0);
}

} // namespace
