// SPDX-License-Identifier: Apache-2.0
// Allocation failures while loading ACL files of both languages, finding the
// governing file, and reading and saving XACML policies.
#include "inject_driver.h"

#include "support/acl_model.h"
#include "support/kobl_fixture.h"
#include "support/test_support.h"
#include "tolvanex.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using inject::expect_copes;
using inject::outcome;
using inject::Verdict;
using inject::Window;

using tolv_test::describe_acl;
using tolv_test::kKobl;
using tolv_test::kKoblRead;

// Runs the ACL file loaders, the search for the governing file, and the parsing and saving of
// XACML policies while allocations fail. Tree lays out one site with a native ACL and one with a
// policy, and the tests compare what is loaded with the short descriptions kKoblRead and
// kPolicyRead. Only the call under test lies inside a Window. Loading and searching must give the
// whole answer or null, and a save must write the whole file or leave the old one alone.
const char kPolicy[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Policy xmlns=\"urn:oasis:names:tc:xacml:1.0:policy\"><Target/>"
    "<Rule RuleId=\"Entry1A\" Effect=\"Permit\"><Target><Subjects><Subject><SubjectMatch>"
    "<AttributeValue>/C=XY/CN=Test User</AttributeValue>"
    "<SubjectAttributeDesignator AttributeId=\"person\" DataType=\"dn\"/></SubjectMatch>"
    "</Subject><AnySubject/></Subjects><Actions><Action><ActionMatch>"
    "<AttributeValue>read</AttributeValue></ActionMatch></Action></Actions></Target></Rule>"
    "<Rule RuleId=\"Entry1D\" Effect=\"Deny\"><Target><Subjects/><Actions><Action><ActionMatch>"
    "<AttributeValue>write</AttributeValue></ActionMatch></Action></Actions></Target></Rule>"
    "</Policy>\n";
// The Deny rule names other subjects (none: everyone), so it stays an entry
// of its own.
const char kPolicyRead[] = "{1/0 dn:/C=XY/CN=Test+User kobl:any-user}{0/8}";

struct Tree {
    tolv_test::TempDir dir;
    std::string kobl, policy, page, xacml_page;
    Tree() {
        kobl = dir.write("site/.kobl:page.html", kKobl);
        dir.write("site/page.html", "text");
        page = dir.at("site/page.html");
        policy = dir.write("xsite/.kobl", kPolicy);
        dir.write("xsite/docs/page.html", "text");
        xacml_page = dir.at("xsite/docs/page.html");
    }
};

// A loader gives the ACL read whole, or nothing.
template <typename Load> void expect_loads(Load load, const char *read) {
    // The load callable runs once per round and must return an ACL this function may free. Its
    // paths are built beforehand, so that c_str is all it needs inside the Window.
    expect_copes([&] {
        TOLVkoblAcl *acl;
        {
            Window w;
            acl = load();
        }
        Verdict v = outcome(acl != nullptr, acl && describe_acl(acl) == read, "ACL read wrong");
        TOLVkoblAclFree(acl);
        return v;
    });
}

TEST(Inject, AclLoadFileBothLanguages) {
    Tree t;
    expect_loads([&] { return TOLVkoblAclLoadFile(t.kobl.c_str()); }, kKoblRead);
    expect_loads([&] { return TOLVkoblAclLoadFile(t.policy.c_str()); }, kPolicyRead);
    // Either loader must recognise the language from the content, so both are given the policy and
    // the native file, with the same reading expected whichever is used.
    expect_loads([&] { return TOLVxacmlAclLoadFile(t.policy.c_str()); }, kPolicyRead);
    expect_loads([&] { return TOLVxacmlAclLoadFile(t.kobl.c_str()); }, kKoblRead);
}

TEST(Inject, AclLoadforFile) {
    Tree t;
    expect_loads([&] { return TOLVkoblAclLoadforFile(t.page.c_str()); }, kKoblRead);
    // No ACL lies in docs itself, so this load has to climb to xsite, and the failures can also
    // hit the search before any file is read.
    expect_loads([&] { return TOLVkoblAclLoadforFile(t.xacml_page.c_str()); }, kPolicyRead);
    expect_loads([&] { return TOLVxacmlAclLoadforFile(t.xacml_page.c_str()); }, kPolicyRead);
}

TEST(Inject, FileFindAclname) {
    Tree t;
    // The table holds pointers to the strings in t, not copies, so t has to outlive it.
    const struct {
        char *(*find)(const char *);
        const std::string *path;
        const std::string *found;
    } cases[] = {
        {TOLVkoblFileFindAclname, &t.page, &t.kobl},
        {TOLVkoblFileFindAclname, &t.xacml_page, &t.policy},
        {TOLVxacmlFileFindAclname, &t.xacml_page, &t.policy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.path);
        expect_copes([&] {
            char *name;
            {
                Window w;
                name = c.find(c.path->c_str());
            }
            // The name is compared only if there is one; null is the permitted result of a failed
            // search, and free accepts it too.
            Verdict v = outcome(name != nullptr, name && *c.found == name, "wrong file");
            std::free(name);
            return v;
        });
    }
}

TEST(Inject, XacmlAclParse) {
    expect_copes([] {
        tolv_test::XmlDoc doc(kPolicy);
        if (doc.root() == nullptr) return inject::wrong("fixture not well-formed");
        TOLVkoblAcl *acl;
        {
            Window w;
            acl = TOLVxacmlAclParse(doc.doc(), doc.root(), nullptr);
        }
        Verdict v =
            outcome(acl != nullptr, acl && describe_acl(acl) == kPolicyRead, "policy read wrong");
        TOLVkoblAclFree(acl);
        return v;
    });
}

TEST(Inject, XacmlAclSaveWritesTheWholePolicyOrReportsFailure) {
    tolv_test::TempDir dir;
    const std::string path = dir.at("policy.xml");
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    TOLVkoblEntry *entry = TOLVkoblEntryNew();
    ASSERT_TRUE(acl && entry);
    // The entry is handed to the ACL while still empty and filled afterwards through the same
    // pointer. From here the ACL owns it, so freeing the ACL at the end releases the entry and its
    // credential.
    TOLVkoblAclAddEntry(acl, entry);
    TOLVkoblEntryAddCred(entry, TOLVkoblCredCreate("dn:/C=XY/CN=Test+User", nullptr));
    TOLVkoblEntryAllowPerm(entry, TOLV_PERM_READ);
    TOLVkoblEntryDenyPerm(entry, TOLV_PERM_ADMIN);
    // A saved file is the XML declaration followed by exactly what the print function writes for
    // the same ACL and directory, so the expected text is built from those two parts.
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
        tolv_test::capture([&](std::FILE *f) { TOLVxacmlAclPrint(acl, f, "/srv/web"); });
    expect_copes([&] {
        // Rewritten in each run, because the file left by an earlier successful save would
        // otherwise hide whether a failed one had touched it.
        tolv_test::write_file(path, "before");
        int ok;
        {
            Window w;
            ok = TOLVxacmlAclSave(acl, path.c_str(), "/srv/web");
        }
        std::optional<std::string> got = tolv_test::read_file(path);
        if (ok == 1) return outcome(true, got == expected, "saved policy differs");
        // Any result but 1 counts as a failed save, and the old content must then still be there;
        // a file that was removed or cut short does not compare equal to it.
        return got == std::string("before") ? inject::failed_cleanly()
                                            : inject::wrong("file changed by a failed save");
    });
    TOLVkoblAclFree(acl);
}

} // namespace
