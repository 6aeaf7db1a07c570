// What the two ACL file families share: the ".kobl" name test, the upward
// walk to a directory's ".kobl", and the choice of reader by root element.
#ifndef TOLV_COMMON_ACL_FILES_H
#define TOLV_COMMON_ACL_FILES_H

#include "tolvanex.h"

#include <libxml/tree.h>

namespace tolv {

// True when the last component of `path` (the text after its last "/")
// begins with ".kobl". A null path is not one.
bool names_acl_file(const char *path) noexcept;

// True when stat succeeds for `name` (links followed, any kind of file).
bool name_exists(const char *name) noexcept;

// The upward walk from the directory held in `buffer`, whose capacity must
// hold its text plus "/.kobl" and the terminating zero: tries "<dir>/.kobl"
// and then each parent, stopping before the file-system root and at the first
// component of a relative path. True, with the found name in `buffer`, when
// one exists.
bool walk_up_for_acl(char *buffer) noexcept;

enum class AclLanguage { xacml, kobl, unknown };

// The reader that a document's root element selects: "Policy" or "kobl".
AclLanguage acl_language_of(const xmlNode *root) noexcept;

// Reads `doc` with the reader its root element selects and releases it.
// `announce`, when given, hears the choice before reading begins. Null for
// an unknown root or a document the reader refuses.
TOLVkoblAcl *read_acl_document(xmlDoc *doc, void (*announce)(AclLanguage) = nullptr) noexcept;

} // namespace tolv

#endif
