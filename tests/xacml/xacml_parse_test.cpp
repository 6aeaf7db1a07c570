// SPDX-License-Identifier: Apache-2.0
// The XACML reader on small policies: fixed positions, pairing of Permit and
// Deny rules, subjects, actions, refusals, and the writer's output read back.
#include "tolv_kobl/kobl_internal.h"

#include "support/xml_alloc.h"
#include "xacml_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace xacml_test;

class XacmlParse : public ::testing::Test {
  protected:
    void SetUp() override { TOLVkoblInit(); }
};

// xml is the policy to read, expected the text read_policy gives for the result. An entry there
// reads subjects:allowed/denied; with commas between subjects and "-" for a credential without
// AURI. The sets are sums of read 1, exec 2, list 4, write 8 and admin 16, so "kobl:any-user:1/8;"
// allows read and denies write. An empty string means no entries, "refused" that the policy was
// not accepted at all.
struct Case {
    const char *what;
    std::string xml;
    std::string expected;
};

TEST_F(XacmlParse, StructureAndPairing) {
    // Stands where the Target belongs in the third case, so its read permission is lost and the
    // result is 0/8, not 1/8. A Permit may be passed over there, as losing it grants less; a Deny
    // in that place gets the policy refused, as NeverReadsADenialAway checks.
    const std::string any_read = rule("Entry1A", "Permit", any_subject(), action("read"));
    // Two neighbouring rules can make one entry only when their ids have the same length and
    // differ in nothing but the last character: Entry10A and Entry10D share "Entry10", while
    // Entry10A and Entry11A differ before the end. One-character ids share an empty stem and do
    // pair; empty ids have no last character to set aside and do not. An entry takes two rules at
    // most, so of X1A, X1D and X1E the first two give 1/8 and the third its own 16/0.
    const Case cases[] = {
        {"no children", "<Policy/>", ""},
        {"target only", policy(""), ""},
        {"first child is a rule and is passed over",
         "<Policy>" + any_read + rule("Entry1D", "Deny", any_subject(), action("write")) +
             "</Policy>",
         "kobl:any-user:0/8;"},
        {"A and D of one entry: second subjects not read",
         policy(rule("Entry1A", "Permit", any_subject(), action("read")) +
                rule("Entry1D", "Deny", any_subject(), action("write"))),
         "kobl:any-user:1/8;"},
        {"Entry10A and Entry11A stay apart",
         policy(rule("Entry10A", "Permit", any_subject(), action("read")) +
                rule("Entry11A", "Permit", any_subject(), action("exec"))),
         "kobl:any-user:1/0;kobl:any-user:2/0;"},
        {"Entry10A and Entry10D pair",
         policy(rule("Entry10A", "Permit", any_subject(), action("read")) +
                rule("Entry10D", "Deny", any_subject(), action("list"))),
         "kobl:any-user:1/4;"},
        {"Entry9D and Entry10A differ in length",
         policy(rule("Entry9D", "Deny", any_subject(), action("read")) +
                rule("Entry10A", "Permit", any_subject(), action("read"))),
         "kobl:any-user:0/1;kobl:any-user:1/0;"},
        {"three neighbours: at most two rules per entry",
         policy(rule("X1A", "Permit", any_subject(), action("read")) +
                rule("X1D", "Deny", any_subject(), action("write")) +
                rule("X1E", "Permit", any_subject(), action("admin"))),
         "kobl:any-user:1/8;kobl:any-user:16/0;"},
        {"one-character ids pair",
         policy(rule("A", "Permit", any_subject(), action("read")) +
                rule("B", "Deny", any_subject(), action("read"))),
         "kobl:any-user:1/1;"},
        {"empty ids never pair",
         policy(rule("", "Permit", any_subject(), action("read")) +
                rule("", "Deny", any_subject(), action("read"))),
         "kobl:any-user:1/0;kobl:any-user:0/1;"},
        {"a non-rule child never pairs",
         policy("<Note id=\"R1x\"/>" + rule("R1A", "Permit", any_subject(), action("read")) +
                rule("Q", "Permit", any_subject(), action("exec"))),
         "kobl:any-user:1/0;kobl:any-user:2/0;"},
        {"a non-rule second of a pair is passed over",
         policy(rule("E1A", "Permit", any_subject(), action("read")) +
                "<Other Id=\"E1D\" Effect=\"Deny\"><Target><Actions>" + action("exec") +
                "</Actions></Target></Other>"),
         "kobl:any-user:1/0;"},
        {"Permit rule without children is an empty entry",
         policy("<Rule RuleId=\"E1A\" Effect=\"Permit\"/>" +
                rule("E2D", "Deny", any_subject(), action("read"))),
         ":0/0;kobl:any-user:0/1;"},
        {"other children of the policy give nothing",
         policy("<Description>x</Description><!-- c -->" +
                rule("E1A", "Permit", any_subject(), action("read"))),
         "kobl:any-user:1/0;"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_policy(c.xml), c.expected) << c.what;
}

TEST_F(XacmlParse, SubjectsAndActions) {
    // An unknown action name in a Permit rule costs only that grant: of Read, none, bogus and list
    // just the last counts, giving 4. Several Subjects and Actions elements add to the same entry
    // even when they alternate, so read and admin from two Actions make 1 + 16 = 17. The value
    // name picks the AURI's prefix (hostname gives "dns:"), and a value loses its outer blanks
    // while an inner one is encoded as "+".
    const Case cases[] = {
        {"typed subject, value trimmed and encoded",
         policy(rule("E1A", "Permit", subject("person", "dn", " /O=Org/CN=Test User "),
                     action("read"))),
         "dn:/O=Org/CN=Test+User:1/0;"},
        {"subjects in document order",
         policy(rule("E1A", "Permit",
                     subject("voms", "fqan", "/vo/Role=x") + any_subject() +
                         subject("dns", "hostname", "www.example.org"),
                     action("read"))),
         "fqan:/vo/Role=x,kobl:any-user,dns:www.example.org:1/0;"},
        {"unknown value name keeps a credential without AURI",
         policy(rule("E1A", "Deny", subject("person", "email", "a@b"), action("read"))), "-:0/1;"},
        {"permission names are case-sensitive; none adds nothing",
         policy(rule("E1A", "Permit", any_subject(),
                     action("Read") + action("none") + action("bogus") + action("list"))),
         "kobl:any-user:4/0;"},
        {"actions without match or value add nothing",
         policy(rule("E1A", "Permit", any_subject(),
                     "<Action/><Action><ActionMatch/></Action>" + action("exec"))),
         "kobl:any-user:2/0;"},
        {"several Subjects and Actions elements add up",
         "<Policy><Target/><Rule RuleId=\"E1A\" Effect=\"Permit\"><Target><Actions>" +
             action("read") + "</Actions><Subjects><AnySubject/></Subjects><Actions>" +
             action("admin") + "</Actions><Subjects>" + subject("level", "nist-loa", "2") +
             "</Subjects></Target></Rule></Policy>",
         "kobl:any-user,nist-loa:2:17/0;"},
        {"an entry without subjects", policy(rule("E1A", "Permit", "", action("read"))), ":1/0;"},
        // libxml2 keeps white space that is an element's only content; it
        // names no subject.
        {"white space alone inside Subjects",
         policy("<Rule RuleId=\"E1A\" Effect=\"Permit\"><Target><Subjects>\n  </Subjects>"
                "<Actions>" +
                action("read") + "</Actions></Target></Rule>"),
         ":1/0;"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_policy(c.xml), c.expected) << c.what;
}

TEST_F(XacmlParse, Refusals) {
    // A well-formed rule put ahead of a bad one shows that the fault refuses the whole policy and
    // does not just drop its own rule. Its id matters too: E1A followed by the E1D of the third
    // case has the ids of a pair, which puts the fault in the second half.
    const std::string ok = rule("E1A", "Permit", any_subject(), action("read"));
    // Permit and Deny rules are refused alike here, which is stricter than for Permit actions,
    // where an unknown name is skipped. A comment counts as an unknown child inside a rule's
    // Target or Subjects, though between the rules it is passed over. Effects are compared by
    // exact case, so "permit" is neither Permit nor ignored.
    const Case cases[] = {
        {"rule target holding Resources",
         policy(ok + "<Rule RuleId=\"E2A\" Effect=\"Permit\"><Target><Resources/></Target></Rule>"),
         "refused"},
        {"comment in a rule target",
         policy("<Rule RuleId=\"E2A\" Effect=\"Deny\"><Target><!-- c --></Target></Rule>"),
         "refused"},
        {"unknown child in the second rule of a pair",
         policy(ok + "<Rule RuleId=\"E1D\" Effect=\"Deny\"><Target><Condition/></Target></Rule>"),
         "refused"},
        {"subject type cred, as the writer names it",
         policy(rule("E1A", "Permit", subject("cred", "auri", "dn:/X"), action("read"))),
         "refused"},
        {"subject without designator",
         policy(rule("E1A", "Permit",
                     "<Subject><SubjectMatch><AttributeValue>x</AttributeValue></SubjectMatch>"
                     "</Subject>",
                     action("read"))),
         "refused"},
        {"designator with one attribute",
         policy(rule("E1A", "Permit",
                     "<Subject><SubjectMatch><AttributeValue>x</AttributeValue>"
                     "<D AttributeId=\"person\"/></SubjectMatch></Subject>",
                     action("read"))),
         "refused"},
        {"subject without match", policy(rule("E1A", "Deny", "<Subject/>", action("read"))),
         "refused"},
        {"comment among the subjects",
         policy(rule("E1A", "Deny", "<!-- c -->" + any_subject(), action("read"))), "refused"},
        {"rule without attributes",
         policy("<Rule><Target><Subjects><AnySubject/></Subjects><Actions>" + action("read") +
                "</Actions></Target></Rule>"),
         "refused"},
        {"lower-case effect", policy(rule("E1A", "permit", any_subject(), action("read"))),
         "refused"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_policy(c.xml), c.expected) << c.what;
}

// Policies the reader once read weaker than they are: each denied Mallory
// something, and each is now refused or read with the denial in force.
TEST_F(XacmlParse, NeverReadsADenialAway) {
    const std::string mallory = subject("person", "dn", "/C=XY/O=Example/CN=Mallory");
    const std::string ann = subject("person", "dn", "/C=XY/O=Example/CN=Ann");
    // Grants read and list to anyone, 1 + 4 = 5. Beside a Deny rule it makes a lost denial
    // visible, as the result would then be "kobl:any-user:5/0;" alone. Behind a policy Target that
    // names a subject or an action it shows a second danger: ignoring that Target would open the
    // grant to anyone, so the policy is refused. A Target of AnySubject and AnyAction narrows
    // nothing and leaves 5/0.
    const std::string permit_all =
        rule("P1A", "Permit", any_subject(), action("read") + action("list"));
    // What the reader cannot name is handled by effect. In a Permit rule it may be dropped, since
    // that only grants less: AnyAction and "Read" go, and exec leaves 2/0. In a Deny rule dropping
    // it would grant more, so the policy is refused. Pairing is just as careful: an entry has one
    // subject list for both sets, so rules are joined only when the Permit comes first and both
    // name the same subjects in the same order. Joining ann's E1A with mallory's E1D would deny
    // ann and forget mallory; they stay 1/0 and 0/1.
    const Case cases[] = {
        {"Deny naming AnyAction",
         policy(permit_all + rule("D1D", "Deny", mallory, "<Action><AnyAction/></Action>")),
         "refused"},
        {"Deny naming AnyAction directly", policy(rule("D1D", "Deny", mallory, "<AnyAction/>")),
         "refused"},
        {"Deny action with an unknown name", policy(rule("D1D", "Deny", mallory, action("Read"))),
         "refused"},
        {"Deny action without value",
         policy(rule("D1D", "Deny", mallory, "<Action><ActionMatch/></Action>")), "refused"},
        // An empty Actions, as written for bits past the five permissions,
        // matches no action.
        {"Deny with an empty Actions", policy(rule("D1D", "Deny", mallory, "")),
         "dn:/C=XY/O=Example/CN=Mallory:0/0;"},
        {"Deny without Actions",
         policy("<Rule RuleId=\"D\" Effect=\"Deny\"><Target><Subjects>" + mallory +
                "</Subjects></Target></Rule>"),
         "refused"},
        {"Effect before RuleId",
         policy(permit_all + "<Rule Effect=\"Deny\" RuleId=\"D1\"><Target><Subjects>" + mallory +
                "</Subjects><Actions>" + action("read") + "</Actions></Target></Rule>"),
         "refused"},
        {"Deny rule without target",
         policy(permit_all + "<Rule RuleId=\"DenyAll\" Effect=\"Deny\"/>"), "refused"},
        {"Deny rule with an empty target",
         policy(permit_all + "<Rule RuleId=\"DenyAll\" Effect=\"Deny\"><Target>\n"
                             "</Target></Rule>"),
         "refused"},
        {"Deny half of an empty Permit rule",
         policy("<Rule RuleId=\"E1A\" Effect=\"Permit\"><Target/></Rule>" +
                rule("E1D", "Deny", "", action("read"))),
         "refused"},
        {"Deny half of a Permit rule without children",
         policy("<Rule RuleId=\"E1A\" Effect=\"Permit\"/>" +
                rule("E1D", "Deny", "", action("read"))),
         "refused"},
        {"a non-rule element pairing with a Deny rule",
         policy(permit_all + "<Note RuleId=\"D1A\" Effect=\"Permit\"/>" +
                rule("D1D", "Deny", mallory, action("read"))),
         "kobl:any-user:5/0;dn:/C=XY/O=Example/CN=Mallory:0/1;"},
        {"two Permit rules stay apart",
         policy(rule("rule1", "Permit", ann, action("read")) +
                rule("rule2", "Permit", mallory, action("write") + action("admin"))),
         "dn:/C=XY/O=Example/CN=Ann:1/0;dn:/C=XY/O=Example/CN=Mallory:24/0;"},
        {"Deny before Permit stays apart",
         policy(rule("E1D", "Deny", mallory, action("read")) +
                rule("E1A", "Permit", ann, action("read"))),
         "dn:/C=XY/O=Example/CN=Mallory:0/1;dn:/C=XY/O=Example/CN=Ann:1/0;"},
        {"Permit and Deny of other subjects stay apart",
         policy(rule("E1A", "Permit", ann, action("read")) +
                rule("E1D", "Deny", mallory, action("read"))),
         "dn:/C=XY/O=Example/CN=Ann:1/0;dn:/C=XY/O=Example/CN=Mallory:0/1;"},
        {"the same subjects in another order stay apart",
         policy(rule("E1A", "Permit", ann + mallory, action("read")) +
                rule("E1D", "Deny", mallory + ann, action("write"))),
         "dn:/C=XY/O=Example/CN=Ann,dn:/C=XY/O=Example/CN=Mallory:1/0;"
         "dn:/C=XY/O=Example/CN=Mallory,dn:/C=XY/O=Example/CN=Ann:0/8;"},
        {"Permit and Deny of the same subjects pair",
         policy(rule("E1A", "Permit", ann + mallory, action("read")) +
                rule("E1D", "Deny", ann + mallory, action("write"))),
         "dn:/C=XY/O=Example/CN=Ann,dn:/C=XY/O=Example/CN=Mallory:1/8;"},
        {"a policy target naming a subject",
         "<Policy PolicyId=\"p\"><Target><Subjects>" + ann + "</Subjects></Target>" + permit_all +
             "</Policy>",
         "refused"},
        {"a policy target naming an action",
         "<Policy PolicyId=\"p\"><Target><Actions>" + action("read") + "</Actions></Target>" +
             permit_all + "</Policy>",
         "refused"},
        {"a policy target of any subject and any action",
         "<Policy PolicyId=\"p\"><Target><Resources><AnyResource/></Resources><Subjects>"
         "<AnySubject/></Subjects><Actions><AnyAction/></Actions></Target>" +
             permit_all + "</Policy>",
         "kobl:any-user:5/0;"},
        {"a Deny rule where the target belongs",
         "<Policy PolicyId=\"p\">" + rule("D1D", "Deny", mallory, action("read")) + permit_all +
             "</Policy>",
         "refused"},
        {"a Permit rule where the target belongs is passed over",
         "<Policy PolicyId=\"p\">" + rule("P0A", "Permit", mallory, action("read")) + permit_all +
             "</Policy>",
         "kobl:any-user:5/0;"},
        {"Permit actions the reader cannot name add nothing",
         policy(
             rule("P1A", "Permit", ann,
                  "<AnyAction/><Action><AnyAction/></Action>" + action("Read") + action("exec"))),
         "dn:/C=XY/O=Example/CN=Ann:2/0;"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_policy(c.xml), c.expected) << c.what;
}

// The writer's output: refused when a subject carries an AURI (type "cred"),
// read back with the permission sets when no credential has one.
TEST_F(XacmlParse, WriterOutputReadBack) {
    // Builds a list, prints it as XACML and returns the text. with_auri is the sole difference
    // between the two runs, so a refusal of one of them can only come from how a subject with an
    // AURI is written.
    auto written = [](bool with_auri) {
        TOLVkoblAcl *acl = TOLVkoblAclNew();
        for (auto [allowed, denied] : {std::pair{5, 8}, std::pair{0, 0}, std::pair{0, 16}}) {
            TOLVkoblEntry *e = TOLVkoblEntryNew();
            e->allowed = allowed;
            e->denied = denied;
            TOLVkoblCred *c = TOLVkoblCredCreate("dn:/X", nullptr);
            if (!with_auri) {
                std::free(c->auri);
                c->auri = nullptr;
            }
            // Nothing here frees the credential or the entry singly once they are added;
            // TOLVkoblAclFree below is the one release for the whole list, and it has to wait
            // until capture has printed it.
            TOLVkoblEntryAddCred(e, c);
            TOLVkoblAclAddEntry(acl, e);
        }
        // An entry that names nobody is written with an empty, indented Subjects.
        TOLVkoblEntry *everyone = TOLVkoblEntryNew();
        everyone->allowed = 2;
        TOLVkoblAclAddEntry(acl, everyone);
        std::string out = "<?xml version=\"1.0\"?>\n" +
                          tolv_test::capture([&](FILE *f) { TOLVxacmlAclPrint(acl, f, "/r"); });
        TOLVkoblAclFree(acl);
        return out;
    };
    // The entry with 0 and 0 leaves no trace, so four entries come back as three. That 5/8 returns
    // as one entry means its Permit and Deny rules were written so that they pair again, and
    // ":2/0;" is the entry that names nobody.
    EXPECT_EQ(read_policy(written(false)), "kobl:any-user:5/8;kobl:any-user:0/16;:2/0;");
    EXPECT_EQ(read_policy(written(true)), "refused");
}

// Joining the text of a mixed-content value needs memory; when it runs out
// the policy is refused rather than read without that subject or action.
TEST_F(XacmlParse, MemoryRunningOutWhileReadingTextRefusesThePolicy) {
    // Each text is split over several nodes, so the pieces have to be joined: "re" and "ad" around
    // an element make "read", and "D", the entity's "en" and "y" make "Deny". All three are Deny
    // rules, where a lost piece could mean a lost denial.
    const std::string documents[] = {
        policy(rule("E1D", "Deny", subject("person", "dn", "/C=<b>X</b>"), action("read"))),
        policy(rule("E1D", "Deny", any_subject(), action("re<b/>ad"))),
        // An attribute value holding an entity reference, as a host's own
        // parse may give it (the library's loader refuses entities).
        "<!DOCTYPE Policy [<!ENTITY e \"en\">]><Policy><Target/><Rule RuleId=\"E1D\" "
        "Effect=\"D&e;y\"><Target><Actions>" +
            action("read") + "</Actions></Target></Rule></Policy>",
    };
    for (const std::string &body : documents) {
        // Parsed while memory is still available: the failure has to strike the reader, not the
        // building of the tree.
        tolv_test::XmlDoc doc(body);
        ASSERT_NE(doc.root(), nullptr) << body;
        // Declared outside the block so that the result outlives failing; the check and its
        // message then run with allocation working again.
        TOLVkoblAcl *acl;
        {
            tolv_test::XmlAllocFailure failing;
            acl = TOLVxacmlAclParse(doc.doc(), doc.root(), nullptr);
        }
        EXPECT_EQ(acl, nullptr) << body;
        TOLVkoblAclFree(acl);
        // The same tree read again with memory available must succeed. That shows the null above
        // came from the failed allocation and not from the document, and that the aborted read
        // left the tree usable.
        acl = TOLVxacmlAclParse(doc.doc(), doc.root(), nullptr);
        EXPECT_NE(acl, nullptr) << body;
        TOLVkoblAclFree(acl);
    }
}

// Null is the same answer as for a policy refused for want of memory, and differs from a Policy
// element without children, which is read as a policy with no entries.
TEST_F(XacmlParse, NullPolicyGivesNull) {
    EXPECT_EQ(TOLVxacmlAclParse(nullptr, nullptr, nullptr), nullptr);
}

} // namespace
