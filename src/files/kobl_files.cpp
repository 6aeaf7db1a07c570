// SPDX-License-Identifier: Apache-2.0
// ACL files: loading either language with diagnostics, the ACL name test,
// and the lookup of the file that governs a path (per-file ACL first).
#include "tolvanex.h"

#include "files/acl_walk.h"
#include "common/cmem.h"
#include "common/report.h"
#include "common/xml_load.h"
#include "files/acl_load.h"
#include "files/acl_reader.h"
#include "files/kobl_stream.h"

namespace {

void announce_reader(tolv::AclLanguage language) {
    if (language == tolv::AclLanguage::xacml) TOLV_REPORT("TOLVkoblAclLoadFile parsing XACML");
    if (language == tolv::AclLanguage::kobl) TOLV_REPORT("TOLVkoblAclLoadFile parsing KOBL");
}

} // namespace

TOLVkoblAcl *tolv::load_acl_reporting(const char *filename, struct stat *opened) noexcept {
    TOLV_REPORT("TOLVkoblAclLoadFile() starting");
    if (filename == nullptr) {
        TOLV_REPORT("TOLVkoblAclLoadFile() cannot open a NULL filename");
        return nullptr;
    }
    TOLVkoblAcl *streamed = nullptr;
    if (tolv::read_kobl_stream(filename, streamed, opened) == tolv::StreamRead::read) {
        announce_reader(tolv::AclLanguage::kobl);
        return streamed;
    }
    xmlDoc *doc = tolv::xml_load_local_file(filename, nullptr, nullptr, opened);
    if (doc == nullptr) {
        TOLV_REPORT("TOLVkoblAclLoadFile failed to open ACL file %s", filename);
        return nullptr;
    }
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        xmlFreeDoc(doc);
        TOLV_REPORT("TOLVkoblAclLoadFile failed to parse root of ACL file %s", filename);
        return nullptr;
    }
    return tolv::read_acl_document(doc, announce_reader);
}

/* Loads an ACL file of either language, chosen by its root element ("Policy"
 * or "kobl"), reporting progress and failures through the host's hook. */
TOLVkoblAcl *TOLVkoblAclLoadFile(const char *filename) {
    return tolv::load_acl_reporting(filename, nullptr);
}

/* 1 when the last component of `path` begins with ".kobl"; 0 otherwise and
 * for null. */
int TOLVkoblFileIsAcl(const char *path) {
    return tolv::names_acl_file(path) ? 1 : 0;
}

/* The governing ACL file of `path`: its per-file ".kobl:NAME", else the
 * first "<dir>/.kobl" from its directory upwards; a candidate that exists
 * (a dangling link too) governs, and one whose status cannot be had ends the
 * walk and is named. A new string, or null when none exists, the path is
 * empty, null or of PATH_MAX bytes or more, or memory runs out. */
char *TOLVkoblFileFindAclname(const char *path) {
    tolv::CString name;
    tolv::find_governing_acl(path, tolv::AclWalk::kobl, name);
    return name.release();
}

/* The ACL of the file that governs `path`, or null when none is found, it
 * cannot be loaded, or a candidate's status cannot be had (the lookup never
 * goes on upwards then). */
TOLVkoblAcl *TOLVkoblAclLoadforFile(const char *path) {
    tolv::CString name;
    if (tolv::find_governing_acl(path, tolv::AclWalk::kobl, name) != tolv::WalkResult::found)
        return nullptr;
    return TOLVkoblAclLoadFile(name.get());
}
