// SPDX-License-Identifier: Apache-2.0
// The choice of reader by a document's root element; see acl_reader.h.
#include "files/acl_reader.h"

#include <cstring>

namespace tolv {

// Compares the element name exactly, case included, and never looks at its namespace, so "policy"
// gives unknown.
AclLanguage acl_language_of(const xmlNode *root) noexcept {
    if (root == nullptr || root->name == nullptr) return AclLanguage::unknown;
    const char *name = reinterpret_cast<const char *>(root->name);
    if (std::strcmp(name, "Policy") == 0) return AclLanguage::xacml;
    if (std::strcmp(name, "kobl") == 0) return AclLanguage::kobl;
    return AclLanguage::unknown;
}

TOLVkoblAcl *read_acl_document(xmlDoc *doc, void (*announce)(AclLanguage)) noexcept {
    xmlNode *root = xmlDocGetRootElement(doc);
    const AclLanguage language = acl_language_of(root);
    // Unknown is announced too, so a hearer must accept it; announce_reader reports nothing then.
    if (announce != nullptr) announce(language);
    TOLVkoblAcl *acl = nullptr;
    if (language == AclLanguage::xacml) acl = TOLVxacmlAclParse(doc, root, nullptr);
    if (language == AclLanguage::kobl) acl = TOLVkoblAclParse(doc, root, nullptr);
    // The root belongs to this tree, so it is freed only after reading; unknown and refused
    // documents also end here, and callers must not free it again.
    xmlFreeDoc(doc);
    return acl;
}

} // namespace tolv
