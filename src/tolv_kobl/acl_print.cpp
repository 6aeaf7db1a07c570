// SPDX-License-Identifier: Apache-2.0
// Writes entries and ACLs in the system's own XML ACL language, one element
// per line, to a caller's stream; permissions are written by perm.cpp.
#include "tolv_kobl/kobl_internal.h"

namespace {

// The permission elements of a set, on the line of their parent. Every value
// up to the highest permission is offered, so a host that edits the tables
// changes what is written.
void print_perm_set(TOLVkoblPerm set, FILE *stream) {
    for (TOLVkoblPerm v = 1; v <= TOLV_PERM_ADMIN; ++v)
        if ((v & set) != 0) TOLVkoblPermPrint(v, stream);
}

} // namespace

int TOLVkoblEntryPrint(const TOLVkoblEntry *entry, FILE *stream) {
    if (entry == nullptr || stream == nullptr) return 0;
    std::fputs("<entry>\n", stream);
    for (const TOLVkoblCred *cred = entry->creds; cred != nullptr; cred = cred->next)
        TOLVkoblCredPrint(cred, stream);
    if (entry->allowed != 0) {
        std::fputs("<allow>", stream);
        print_perm_set(entry->allowed, stream);
        std::fputs("</allow>\n", stream);
    }
    if (entry->denied != 0) {
        std::fputs("<deny>", stream);
        print_perm_set(entry->denied, stream);
        std::fputs("</deny>\n", stream);
    }
    std::fputs("</entry>\n", stream);
    return 1;
}

int TOLVkoblAclPrint(const TOLVkoblAcl *acl, FILE *stream) {
    if (acl == nullptr || stream == nullptr) return 0;
    std::fputs("<kobl version=\"0.9.0\">\n", stream);
    for (const TOLVkoblEntry *entry = acl->entries; entry != nullptr; entry = entry->next)
        TOLVkoblEntryPrint(entry, stream);
    std::fputs("</kobl>\n", stream);
    return 1;
}
