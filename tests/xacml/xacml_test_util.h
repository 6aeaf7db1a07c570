// SPDX-License-Identifier: Apache-2.0
// Small helpers of the XACML tests: policy fixtures as text, documents
// loaded from a temporary file, and a one-line summary of an ACL.
#ifndef TOLV_TESTS_XACML_UTIL_H
#define TOLV_TESTS_XACML_UTIL_H

#include "tolvanex.h"

#include "common/xml_load.h"
#include "support/test_support.h"

#include <string>

namespace xacml_test {

inline std::string any_subject() {
    return "<AnySubject/>";
}

inline std::string subject(const std::string &type, const std::string &name,
                           const std::string &value) {
    return "<Subject>\n <SubjectMatch MatchId=\"string-equal\">\n  <AttributeValue>" + value +
           "</AttributeValue>\n  <SubjectAttributeDesignator AttributeId=\"" + type +
           "\" DataType=\"" + name + "\"/>\n </SubjectMatch>\n</Subject>\n";
}

inline std::string action(const std::string &name) {
    return "<Action>\n <ActionMatch MatchId=\"string-equal\">\n  <AttributeValue>" + name +
           "</AttributeValue>\n  <ActionAttributeDesignator AttributeId=\"action-id\"/>\n"
           " </ActionMatch>\n</Action>\n";
}

inline std::string rule(const std::string &id, const std::string &effect,
                        const std::string &subjects, const std::string &actions) {
    // No white space stands directly inside Subjects and Actions: in an
    // element without other children libxml2 keeps it as a text node.
    return "<Rule RuleId=\"" + id + "\" Effect=\"" + effect + "\">\n <Target>\n  <Subjects>" +
           subjects + "</Subjects>\n  <Actions>" + actions + "</Actions>\n </Target>\n</Rule>\n";
}

// A policy whose first child is a target, then `body`, indented; without
// the XML declaration, to follow a DOCTYPE.
inline std::string bare_policy(const std::string &body) {
    return "<Policy PolicyId=\"p\">\n <Target/>\n" + body + "</Policy>\n";
}

inline std::string policy(const std::string &body) {
    return "<?xml version=\"1.0\"?>\n" + bare_policy(body);
}

// "auri,auri:allowed/denied;" per entry, "-" for a credential without AURI;
// "refused" for null.
inline std::string summary(const TOLVkoblAcl *acl) {
    if (acl == nullptr) return "refused";
    std::string out;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        std::string creds;
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
            creds += (creds.empty() ? "" : ",") + std::string(c->auri ? c->auri : "-");
        out += creds + ":" + std::to_string(e->allowed) + "/" + std::to_string(e->denied) + ";";
    }
    return out;
}

// A document loaded from a temporary file through the library's loader.
class LoadedDoc {
  public:
    explicit LoadedDoc(const std::string &xml)
        : doc_(tolv::xml_load_local_file(dir_.write("doc.xml", xml).c_str())) {}
    ~LoadedDoc() {
        if (doc_ != nullptr) xmlFreeDoc(doc_);
    }
    LoadedDoc(const LoadedDoc &) = delete;
    LoadedDoc &operator=(const LoadedDoc &) = delete;
    xmlDoc *doc() const { return doc_; }
    xmlNode *root() const { return doc_ != nullptr ? xmlDocGetRootElement(doc_) : nullptr; }

  private:
    tolv_test::TempDir dir_;
    xmlDoc *doc_;
};

// Reads `xml` as a policy and summarises the result.
inline std::string read_policy(const std::string &xml) {
    LoadedDoc doc(xml);
    if (doc.root() == nullptr) return "not well-formed";
    TOLVkoblAcl *acl = TOLVxacmlAclParse(doc.doc(), doc.root(), nullptr);
    std::string out = summary(acl);
    TOLVkoblAclFree(acl);
    return out;
}

} // namespace xacml_test

#endif
