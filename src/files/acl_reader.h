// SPDX-License-Identifier: Apache-2.0
// The choice of reader by a document's root element, above both readers and
// beside the loaders of both file families that use it.
#ifndef TOLV_FILES_ACL_READER_H
#define TOLV_FILES_ACL_READER_H

#include "tolvanex.h"

#include <libxml/tree.h>

namespace tolv {

enum class AclLanguage { xacml, kobl, unknown };

// The reader that a document's root element selects: "Policy" or "kobl".
AclLanguage acl_language_of(const xmlNode *root) noexcept;

// Reads `doc` with the reader its root element selects and releases it.
// `announce`, when given, hears the choice before reading begins. Null for
// an unknown root or a document the reader refuses.
TOLVkoblAcl *read_acl_document(xmlDoc *doc, void (*announce)(AclLanguage) = nullptr) noexcept;

} // namespace tolv

#endif
