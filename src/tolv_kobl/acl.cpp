// SPDX-License-Identifier: Apache-2.0
// ACLs: the ordered list of entries that a governing file holds.
#include "tolv_kobl/kobl_internal.h"

#include "common/list.h"

#include <cstdlib>

TOLVkoblAcl *TOLVkoblAclNew(void) {
    return static_cast<TOLVkoblAcl *>(std::calloc(1, sizeof(TOLVkoblAcl)));
}

int TOLVkoblAclFree(TOLVkoblAcl *acl) {
    if (acl == nullptr) return 1;
    tolv::free_entry_list(acl->entries);
    std::free(acl);
    return 1;
}

int TOLVkoblAclAddEntry(TOLVkoblAcl *acl, TOLVkoblEntry *entry) {
    if (acl == nullptr) return 0;
    tolv::append_to_list(acl->entries, entry);
    return 1;
}
