// SPDX-License-Identifier: Apache-2.0
// libxml2's own allocations failed too, one at a time and from one on: what
// libxml2 makes of its failure is its own affair, but the library still gives
// the whole ACL or its documented null, and leaks nothing.
#include "inject_driver.h"

#include "support/acl_model.h"
#include "support/kobl_fixture.h"
#include "support/test_support.h"
#include "tolvanex.h"

#include <string>

#include <libxml/xmlerror.h>

namespace {

using inject::expect_copes;
using inject::outcome;
using inject::Verdict;
using inject::Window;
using tolv_test::describe_acl;

// libxml2's allocations take part while it lives.
class XmlFailing {
  public:
    XmlFailing() { inject::set_xml_failures(true); }
    ~XmlFailing() { inject::set_xml_failures(false); }
    XmlFailing(const XmlFailing &) = delete;
    XmlFailing &operator=(const XmlFailing &) = delete;
};

const char kPolicy[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Policy xmlns=\"urn:oasis:names:tc:xacml:1.0:policy\"><Target/>"
    "<Rule RuleId=\"Entry1A\" Effect=\"Permit\"><Target><Subjects><Subject><SubjectMatch>"
    "<AttributeValue>/C=XY/CN=Test User</AttributeValue>"
    "<SubjectAttributeDesignator AttributeId=\"person\" DataType=\"dn\"/></SubjectMatch>"
    "</Subject></Subjects><Actions><Action><ActionMatch>"
    "<AttributeValue>read</AttributeValue></ActionMatch></Action></Actions></Target></Rule>"
    "<Rule RuleId=\"Entry2D\" Effect=\"Deny\"><Target><Subjects><AnySubject/></Subjects>"
    "<Actions><Action><ActionMatch><AttributeValue>write</AttributeValue></ActionMatch>"
    "</Action></Actions></Target></Rule></Policy>\n";

// A load or parse gives the ACL read whole, or nothing. libxml2's last error
// (a copy it keeps per thread) is cleared, as it is its state, not a leak.
template <typename Read> void expect_reads(Read read, const std::string &whole) {
    XmlFailing failing;
    expect_copes([&] {
        TOLVkoblAcl *acl;
        {
            Window w;
            acl = read();
        }
        Verdict v = outcome(acl != nullptr, acl && describe_acl(acl) == whole, "ACL read wrong");
        TOLVkoblAclFree(acl);
        xmlResetLastError();
        return v;
    });
}

TEST(XmlInject, LoadersOfBothLanguages) {
    tolv_test::TempDir dir;
    const std::string kobl = dir.write("site/.kobl", tolv_test::kKoblSplitText);
    const std::string policy = dir.write("xsite/.kobl", kPolicy);
    TOLVkoblAcl *reference = TOLVxacmlAclLoadFile(policy.c_str());
    ASSERT_NE(reference, nullptr);
    const std::string policy_read = describe_acl(reference);
    TOLVkoblAclFree(reference);
    expect_reads([&] { return TOLVkoblAclLoadFile(kobl.c_str()); }, tolv_test::kKoblSplitTextRead);
    expect_reads([&] { return TOLVxacmlAclLoadFile(kobl.c_str()); }, tolv_test::kKoblSplitTextRead);
    expect_reads([&] { return TOLVkoblAclLoadFile(policy.c_str()); }, policy_read);
    expect_reads([&] { return TOLVxacmlAclLoadFile(policy.c_str()); }, policy_read);
}

// The readers alone, on documents parsed beforehand: what they ask of
// libxml2 (joined text, attribute values) may fail.
TEST(XmlInject, ReadersOfParsedDocuments) {
    tolv_test::XmlDoc kobl(tolv_test::kKoblSplitText);
    tolv_test::XmlDoc policy(kPolicy);
    ASSERT_NE(kobl.root(), nullptr);
    ASSERT_NE(policy.root(), nullptr);
    TOLVkoblAcl *reference = TOLVxacmlAclParse(policy.doc(), policy.root(), nullptr);
    ASSERT_NE(reference, nullptr);
    const std::string policy_read = describe_acl(reference);
    TOLVkoblAclFree(reference);
    expect_reads([&] { return TOLVkoblAclParse(kobl.doc(), kobl.root(), nullptr); },
                 tolv_test::kKoblSplitTextRead);
    expect_reads([&] { return TOLVxacmlAclParse(policy.doc(), policy.root(), nullptr); },
                 policy_read);
}

} // namespace
