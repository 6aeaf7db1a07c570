// SPDX-License-Identifier: Apache-2.0
// Saves an ACL as a document of the system's own XML ACL language, replacing
// the named file only when the whole document reached the disk.
#include "tolv_kobl/kobl_internal.h"

#include "common/safe_save.h"
#include "common/xml_text.h"

namespace {

// A credential that would be written with text no XML parser accepts makes
// a file that could never be read again, and every request under it refused.
// A credential without AURI matches nobody but is left out by the writer, so
// its entry would read back wider than it is: such an ACL is not saved either.
bool acl_is_writable(const TOLVkoblAcl *acl) {
    for (const TOLVkoblEntry *entry = acl->entries; entry != nullptr; entry = entry->next)
        for (const TOLVkoblCred *cred = entry->creds; cred != nullptr; cred = cred->next)
            if (cred->auri == nullptr || cred->auri[0] == '\0' ||
                !tolv::xml_text_is_valid(cred->auri))
                return false;
    return true;
}

void write_acl_document(std::FILE *stream, const void *context) {
    std::fputs("<?xml version=\"1.0\"?>\n", stream);
    TOLVkoblAclPrint(static_cast<const TOLVkoblAcl *>(context), stream);
}

} // namespace

int TOLVkoblAclSave(const TOLVkoblAcl *acl, const char *filename) {
    if (acl == nullptr || filename == nullptr || !acl_is_writable(acl)) return 0;
    return tolv::save_document(filename, write_acl_document, acl);
}
