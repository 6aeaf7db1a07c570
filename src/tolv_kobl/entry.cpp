// SPDX-License-Identifier: Apache-2.0
// ACL entries: a credential list with allowed and denied permission sets.
// Lists are appended at their end and released whole or one record at a time.
#include "tolv_kobl/kobl_internal.h"

#include "common/list.h"

#include <cstdlib>

TOLVkoblEntry *TOLVkoblEntryNew(void) {
    return static_cast<TOLVkoblEntry *>(std::calloc(1, sizeof(TOLVkoblEntry)));
}

int TOLVkoblEntryFree(TOLVkoblEntry *entry) {
    if (entry == nullptr) return 1;
    tolv::free_cred_list(entry->creds);
    std::free(entry);
    return 1;
}

namespace tolv {

void free_entry_list(TOLVkoblEntry *first) noexcept {
    while (first != nullptr) {
        TOLVkoblEntry *next = first->next;
        TOLVkoblEntryFree(first);
        first = next;
    }
}

} // namespace tolv

int TOLVkoblEntryAddCred(TOLVkoblEntry *entry, TOLVkoblCred *cred) {
    if (entry == nullptr) return 0;
    tolv::append_to_list(entry->creds, cred);
    return 1;
}

/* Kept for the interface's symmetry with TOLVkoblEntryAddCred; removes nothing. */
int TOLVkoblEntryDelCred(TOLVkoblEntry *, TOLVkoblCred *) {
    return 0;
}

int TOLVkoblEntryAllowPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm) {
    if (entry == nullptr) return 0;
    entry->allowed |= perm;
    return 1;
}

int TOLVkoblEntryUnallowPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm) {
    if (entry == nullptr) return 0;
    entry->allowed &= ~perm;
    return 1;
}

int TOLVkoblEntryDenyPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm) {
    if (entry == nullptr) return 0;
    entry->denied |= perm;
    return 1;
}

int TOLVkoblEntryUndenyPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm) {
    if (entry == nullptr) return 0;
    entry->denied &= ~perm;
    return 1;
}
