// SPDX-License-Identifier: Apache-2.0
// XACML-side ACL files: the silent loader of either language, the ACL name
// test, and this family's own upward lookup of the governing ".kobl".
#include "tolvanex.h"

#include "files/acl_walk.h"
#include "common/cmem.h"
#include "common/xml_load.h"
#include "files/acl_load.h"
#include "files/acl_reader.h"
#include "files/kobl_stream.h"

#include <libxml/tree.h>

/* Loads an ACL file of either language, chosen by its root element ("Policy"
 * or "kobl"), reporting nothing. Null when the file cannot be read or
 * parsed, or its reader refuses it. */
TOLVkoblAcl *TOLVxacmlAclLoadFile(const char *filename) {
    return tolv::load_acl_quietly(filename, nullptr);
}

TOLVkoblAcl *tolv::load_acl_quietly(const char *filename, struct stat *opened) noexcept {
    TOLVkoblAcl *streamed = nullptr;
    if (tolv::read_kobl_stream(filename, streamed, opened) == tolv::StreamRead::read)
        return streamed;
    xmlDoc *doc = tolv::xml_load_local_file(filename, nullptr, nullptr, opened);
    if (doc == nullptr) return nullptr;
    return tolv::read_acl_document(doc);
}

/* 1 when the last component of `path` begins with ".kobl"; 0 otherwise and
 * for null. */
int TOLVxacmlFileIsAcl(const char *path) {
    return tolv::names_acl_file(path) ? 1 : 0;
}

/* The first "<dir>/.kobl" that exists (a dangling link too), from the
 * directory of `path` (or `path` itself when it is a directory or does not
 * exist) upwards; a candidate whose status cannot be had ends the walk and is
 * named. A new string, or null: none exists, an empty, null or too long
 * (PATH_MAX bytes or more) path, no memory. */
char *TOLVxacmlFileFindAclname(const char *path) {
    tolv::CString name;
    tolv::find_governing_acl(path, tolv::AclWalk::xacml, name);
    return name.release();
}

/* The ACL of the file that governs `path`, or null when none is found, it
 * cannot be loaded, or a candidate's status cannot be had (the lookup never
 * goes on upwards then). */
TOLVkoblAcl *TOLVxacmlAclLoadforFile(const char *path) {
    tolv::CString name;
    if (tolv::find_governing_acl(path, tolv::AclWalk::xacml, name) != tolv::WalkResult::found)
        return nullptr;
    return TOLVxacmlAclLoadFile(name.get());
}
