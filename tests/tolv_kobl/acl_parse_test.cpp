// SPDX-License-Identifier: Apache-2.0
// The reader of the XML ACL language: what documents give, what refuses them,
// and that refusal leaves nothing behind.
#include "tolv_kobl/kobl_internal.h"

#include "support/test_support.h"
#include "support/xml_alloc.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using tolv_test::XmlDoc;

// "allowed/denied[auri|nist_loa|delegation,...]" per entry, entries joined by
// " ; ", "(null)" for a refused document.
std::string describe(const TOLVkoblAcl *acl) {
    // A refused document must stay distinct from an ACL without entries, which gives an empty
    // string.
    if (acl == nullptr) return "(null)";
    std::string out;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        // Works as a test for the first entry because the text of an entry is never empty: even a
        // bare one gives 0/0[].
        if (!out.empty()) out += " ; ";
        out += std::to_string(e->allowed) + "/" + std::to_string(e->denied) + "[";
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
            if (c != e->creds) out += ",";
            // A null AURI is spelled out, as it would otherwise look the same as an empty one.
            out += c->auri != nullptr ? c->auri : "(no auri)";
            // Levels appear only when one of them is not 0, and then both do: a level of 4 without
            // delegation reads a|4|0.
            if (c->nist_loa != 0 || c->delegation != 0)
                out += "|" + std::to_string(c->nist_loa) + "|" + std::to_string(c->delegation);
        }
        out += "]";
    }
    return out;
}

// Reads a document and returns the text of describe(), so that a case is a plain string
// comparison. The ACL is freed before returning.
std::string parse(const std::string &xml) {
    XmlDoc doc(xml);
    EXPECT_NE(doc.root(), nullptr) << "fixture not well-formed: " << xml;
    // A broken fixture must not pass for a refusal, so it returns a text that no case expects.
    if (doc.root() == nullptr) return "(fixture)";
    TOLVkoblAcl *acl = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
    std::string text = describe(acl);
    TOLVkoblAclFree(acl);
    return text;
}

// Wraps the content of one entry in a full document. The line breaks around the entry are white
// space, which the reader accepts between entries.
std::string entry_doc(const std::string &inside) {
    return "<kobl version=\"0.9.0\">\n<entry>" + inside + "</entry>\n</kobl>";
}

// `expected` is in the notation of describe(), with "(null)" for a document that must be refused.
struct Case {
    const char *name;
    std::string xml;
    const char *expected;
};

TEST(AclParse, DocumentStructure) {
    // One bad child refuses the whole document, even after entries that read well. Element names
    // are compared without their namespace prefix, and attributes have no effect.
    const Case cases[] = {
        {"no children", "<kobl/>", ""},
        {"white space only", "<kobl>\n  \t\r\n</kobl>", ""},
        {"empty entry", "<kobl><entry/></kobl>", "0/0[]"},
        {"entries in order", "<kobl> <entry><allow><read/></allow></entry>\n<entry/> </kobl>",
         "1/0[] ; 0/0[]"},
        {"comment beside entries", "<kobl><!-- note --><entry/></kobl>", "(null)"},
        {"text beside entries", "<kobl>words<entry/></kobl>", "(null)"},
        {"other element", "<kobl><entry/><Entry/></kobl>", "(null)"},
        {"later entry refused", "<kobl><entry><any-user/></entry><entry><bogus/></entry></kobl>",
         "(null)"},
        {"attributes ignored",
         "<kobl version=\"9\"><entry a=\"1\"><cred x=\"y\"><auri b=\"c\">dn:/A</auri></cred>"
         "<allow q=\"r\"><read z=\"1\"/></allow></entry></kobl>",
         "1/0[dn:/A]"},
        {"names by local part",
         "<k:kobl xmlns:k=\"urn:x\"><k:entry><k:allow><k:exec/></k:allow>"
         "<k:cred><k:auri>dn:/N</k:auri></k:cred></k:entry></k:kobl>",
         "2/0[dn:/N]"},
        {"comment inside entry", entry_doc("<!-- c -->"), "(null)"},
        {"text inside entry", entry_doc("x"), "(null)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.xml), c.expected) << c.name;
}

TEST(AclParse, PermissionSets) {
    // Sets of the same kind add up within an entry: read is 1 and write is 8, giving 9 allowed
    // beside exec, 2, denied. Only direct children of a set count, so the admin inside list adds
    // nothing and the result stays 4. Unknown names are skipped here, whereas an unknown child of
    // an entry refuses the document.
    const Case cases[] = {
        {"unknown and miscased names", entry_doc("<allow><read/><Read/><bogus/></allow>"), "1/0[]"},
        {"none adds nothing", entry_doc("<allow><none/></allow>"), "0/0[]"},
        {"all five", entry_doc("<deny><admin/><write/><list/><exec/><read/></deny>"), "0/31[]"},
        {"repeated sets add up",
         entry_doc("<allow><read/></allow><deny><exec/></deny><allow><write/></allow>"), "9/2[]"},
        {"content ignored", entry_doc("<allow><!--x-->junk<list>text<admin/></list></allow>"),
         "4/0[]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.xml), c.expected) << c.name;
}

TEST(AclParse, CredElement) {
    // Exactly one auri is required, while a repeated level replaces the earlier one. Text is
    // joined through entities, CDATA and nested elements: a&b, <c> and d become a&b<c>d. White
    // space at the end is dropped and at the start kept.
    const Case cases[] = {
        {"levels",
         entry_doc("<cred><auri>dn:/X</auri><nist-loa>3</nist-loa>"
                   "<delegation>2</delegation></cred>"),
         "0/0[dn:/X|3|2]"},
        {"levels before auri",
         entry_doc("<cred><delegation>2</delegation>"
                   "<nist-loa>3</nist-loa><auri>dn:/X</auri></cred>"),
         "0/0[dn:/X|3|2]"},
        {"last level counts",
         entry_doc("<cred><auri>a</auri><nist-loa>1</nist-loa><nist-loa>4</nist-loa></cred>"),
         "0/0[a|4|0]"},
        {"no auri", entry_doc("<cred><nist-loa>3</nist-loa></cred>"), "(null)"},
        {"two auri", entry_doc("<cred><auri>a</auri><auri>b</auri></cred>"), "(null)"},
        {"no children", entry_doc("<cred/>"), "(null)"},
        {"only white space", entry_doc("<cred> </cred>"), "(null)"},
        {"white space kept at start only", entry_doc("<cred><auri> dn:/X \n</auri></cred>"),
         "0/0[ dn:/X]"},
        {"empty auri", entry_doc("<cred><auri/></cred>"), "0/0[]"},
        {"unknown children and comments ignored",
         entry_doc("<cred><!--c-->t<foo>1</foo><auri>a</auri></cred>"), "0/0[a]"},
        {"entities, CDATA and nested text joined",
         entry_doc("<cred><auri>a&amp;b<![CDATA[<c>]]><i>d</i></auri></cred>"), "0/0[a&b<c>d]"},
        {"text not encoded", entry_doc("<cred><auri>dn:/CN=A B</auri></cred>"), "0/0[dn:/CN=A B]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.xml), c.expected) << c.name;
    // An empty auri holds no characters but still makes a credential.
    XmlDoc doc(entry_doc("<cred><auri/></cred>"));
    // The record itself is examined because describe() gives 0/0[] both for an entry without
    // credentials and for one credential with an empty AURI.
    TOLVkoblAcl *acl = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
    ASSERT_NE(acl, nullptr);
    ASSERT_NE(acl->entries->creds, nullptr);
    EXPECT_STREQ(acl->entries->creds->auri, "");
    TOLVkoblAclFree(acl);
}

// The same text is put in both level elements, which must follow the same number rules.
TEST(AclParse, Numbers) {
    struct NumberCase {
        const char *text;
        int value;
    };
    // Reading skips leading white space, takes a sign, and stops at the first character that is
    // not a decimal digit. So 3x gives 3, and 0x10 gives 0 because it stops at the x. Text without
    // digits gives 0, and values out of range are held at INT_MAX or INT_MIN instead of wrapping.
    const NumberCase cases[] = {
        {"3", 3},
        {"3x", 3},
        {"x", 0},
        {"-2", -2},
        {" \n+7", 7},
        {"", 0},
        {"0x10", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
    };
    for (const NumberCase &c : cases) {
        XmlDoc doc(entry_doc(std::string("<cred><auri>a</auri><nist-loa>") + c.text +
                             "</nist-loa><delegation>" + c.text + "</delegation></cred>"));
        TOLVkoblAcl *acl = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
        // Stops the test here, as the lines below follow the pointer.
        ASSERT_NE(acl, nullptr) << c.text;
        ASSERT_NE(acl->entries->creds, nullptr);
        EXPECT_EQ(acl->entries->creds->nist_loa, c.value) << c.text;
        EXPECT_EQ(acl->entries->creds->delegation, c.value) << c.text;
        TOLVkoblAclFree(acl);
    }
}

TEST(AclParse, TypedCredentials) {
    // Values of typed credentials are encoded, unlike the text of a cred's auri: a space becomes +
    // and * becomes %2A. An unknown child leaves the credential in place without an AURI, even if
    // a dn follows, so the entry does not turn into one without credentials. A valued type with no
    // child has an empty AURI instead, which shows as 0/0[].
    const Case cases[] = {
        {"person dn encoded", entry_doc("<person><dn>/C=XY/CN=Test User</dn></person>"),
         "0/0[dn:/C=XY/CN=Test+User]"},
        {"last value counts", entry_doc("<person><dn>/X</dn><fqan>/vo</fqan></person>"),
         "0/0[fqan:/vo]"},
        {"unknown value name kept without auri", entry_doc("<person><email>a@b</email></person>"),
         "0/0[(no auri)]"},
        {"unknown name sticks", entry_doc("<person><email>a</email><dn>/X</dn></person>"),
         "0/0[(no auri)]"},
        {"comment counts as unknown", entry_doc("<voms><!-- c --><fqan>/vo</fqan></voms>"),
         "0/0[(no auri)]"},
        {"CDATA text counts as unknown", entry_doc("<person><dn>/X</dn><![CDATA[junk]]></person>"),
         "0/0[(no auri)]"},
        {"any-user", entry_doc("<any-user/>"), "0/0[kobl:any-user]"},
        {"auth-user", entry_doc("<auth-user> </auth-user>"), "0/0[kobl:auth-user]"},
        {"valued type without value", entry_doc("<dns/>"), "0/0[]"},
        {"host and list",
         entry_doc("<dns><hostname>*.example.org</hostname></dns>"
                   "<dn-list><url>https://h/l</url></dn-list>"
                   "<level><nist-loa> 2 </nist-loa></level>"),
         "0/0[dns:%2A.example.org,https%3A//h/l,nist-loa:2]"},
        {"unknown type", entry_doc("<anyone/>"), "(null)"},
        {"type names are case-sensitive", entry_doc("<Person><dn>/X</dn></Person>"), "(null)"},
        {"order kept across forms",
         entry_doc("<cred><auri>c1</auri></cred><any-user/><cred><auri>c3</auri></cred>"
                   "<allow><read/></allow>"),
         "1/0[c1,kobl:any-user,c3]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.xml), c.expected) << c.name;
}

// The function is given single nodes, so it must check for itself that a node is an entry.
TEST(KOBLparseEntry, ReadsOneEntryNode) {
    XmlDoc doc("<kobl><entry><any-user/><deny><write/></deny></entry><cred/></kobl>");
    ASSERT_NE(doc.root(), nullptr);
    xmlNode *entry_node = xmlFirstElementChild(doc.root());
    TOLVkoblEntry *entry = KOBLparseEntry(entry_node);
    ASSERT_NE(entry, nullptr);
    // 8 is the write permission.
    EXPECT_EQ(entry->denied, 8);
    ASSERT_NE(entry->creds, nullptr);
    EXPECT_STREQ(entry->creds->auri, "kobl:any-user");
    EXPECT_EQ(entry->next, nullptr);
    TOLVkoblEntryFree(entry);
    // The sibling is a cred, the root is a kobl element, and neither is read as an entry.
    EXPECT_EQ(KOBLparseEntry(xmlNextElementSibling(entry_node)), nullptr);
    EXPECT_EQ(KOBLparseEntry(doc.root()), nullptr);
    EXPECT_EQ(KOBLparseEntry(nullptr), nullptr);
    EXPECT_EQ(tolv::parse_entry(nullptr, nullptr), nullptr);
}

// Each credential has its own text, with e for the first and f for the second of an entry, so a
// swap within an entry or between entries is noticed.
TEST(AclParse, ManyEntriesAndCredentialsKeepTheirOrder) {
    std::string xml = "<kobl>";
    const int n = 2000;
    for (int i = 0; i < n; ++i)
        xml += "<entry><cred><auri>e" + std::to_string(i) + "</auri></cred><cred><auri>f" +
               std::to_string(i) + "</auri></cred></entry>";
    xml += "</kobl>";
    XmlDoc doc(xml);
    TOLVkoblAcl *acl = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
    ASSERT_NE(acl, nullptr);
    int i = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next, ++i) {
        ASSERT_NE(e->creds, nullptr);
        ASSERT_NE(e->creds->next, nullptr);
        EXPECT_EQ(std::string(e->creds->auri), "e" + std::to_string(i));
        EXPECT_EQ(std::string(e->creds->next->auri), "f" + std::to_string(i));
        EXPECT_EQ(e->creds->next->next, nullptr);
    }
    // The loop ends quietly on a list that is too short, so the count is checked separately.
    EXPECT_EQ(i, n);
    TOLVkoblAclFree(acl);
}

// libxml2's allocator fails while the text of a mixed-content element is
// joined: the document is refused rather than read without that credential.
TEST(AclParse, MemoryRunningOutWhileReadingTextRefusesTheDocument) {
    // Each text is split by a child element, so that it has to be joined. If the credential were
    // merely dropped, the first two entries would be left without any and their denial would apply
    // to everyone.
    for (const char *inside : {"<cred><auri>dn:/<b>X</b></auri></cred><deny><read/></deny>",
                               "<person><dn>/C=<b>X</b></dn></person><deny><read/></deny>",
                               "<cred><auri>a</auri><nist-loa>1<b/>2</nist-loa></cred>"}) {
        // Parsed before the failure is switched on, so that only the reading of the tree runs out
        // of memory.
        XmlDoc doc(entry_doc(inside));
        ASSERT_NE(doc.root(), nullptr);
        TOLVkoblAcl *acl;
        {
            // The inner block ends the failure before the checks and the second reading.
            tolv_test::XmlAllocFailure failing;
            acl = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
        }
        EXPECT_EQ(acl, nullptr) << inside;
        // Frees nothing when the refusal worked, and avoids a leak when the check above failed.
        TOLVkoblAclFree(acl);
        // With memory back the same document reads.
        acl = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
        EXPECT_NE(acl, nullptr) << inside;
        TOLVkoblAclFree(acl);
    }
}

} // namespace
