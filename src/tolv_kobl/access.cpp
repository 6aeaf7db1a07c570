// SPDX-License-Identifier: Apache-2.0
// Access decisions: the permissions an ACL grants a user, the allowed
// permissions of every entry but those naming only the user's own DNs, and
// both explained entry by entry. One rule per entry serves all three, so an
// explanation never disagrees with the decision it explains.
#include "tolv_kobl/kobl_internal.h"
#include "tolv_kobl/auri_index.h"

#include "common/cmem.h"

#include <cstring>

namespace {

// Never granted through an entry that names nobody in particular.
constexpr TOLVkoblPerm kWithheldFromEveryone = TOLV_PERM_WRITE | TOLV_PERM_ADMIN;

// What one entry does under TOLVkoblAclTestUser: it applies when the user
// holds every credential (or none is named); then it grants its allowed set
// (less write and admin when it names only any user) and refuses its denied set.
inline void judge_entry(const TOLVkoblEntry *e, const TOLVkoblUser *user,
                        const tolv::AuriIndex *index, TOLVkoblEntryVerdict &v) noexcept {
    v.entry = e;
    v.applied = 1;
    v.missing = nullptr;
    v.granted = TOLV_PERM_NONE;
    v.refused = TOLV_PERM_NONE;
    bool only_any_user = true;
    for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
        if (!tolv::user_has_cred(user, c, index)) {
            v.applied = 0;
            v.missing = c;
            return;
        }
        // A held credential has an AURI, so the comparison is safe.
        if (only_any_user && (c->auri[0] != 'k' || std::strcmp(c->auri, "kobl:any-user") != 0))
            only_any_user = false;
    }
    v.refused = e->denied;
    v.granted = only_any_user ? (e->allowed & ~kWithheldFromEveryone) : e->allowed;
}

// What one entry does under TOLVkoblAclTestexclUser: its allowed set counts
// when some credential is not a distinguished name the user holds.
inline void judge_entry_exclusive(const TOLVkoblEntry *e, const TOLVkoblUser *user,
                                  const tolv::AuriIndex *index, TOLVkoblEntryVerdict &v) noexcept {
    v.entry = e;
    v.applied = 0;
    v.missing = nullptr;
    v.granted = TOLV_PERM_NONE;
    v.refused = TOLV_PERM_NONE;
    for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
        if (!tolv::starts_with(c->auri, "dn:") || !tolv::user_has_cred(user, c, index)) {
            v.applied = 1;
            v.granted = e->allowed;
            return;
        }
    }
}

template <bool Exclusive>
TOLVkoblPerm decide(const TOLVkoblAcl *acl, const TOLVkoblUser *user, const tolv::AuriIndex *index,
                    TOLVkoblExplainFunc func, void *arg) noexcept {
    TOLVkoblPerm granted = TOLV_PERM_NONE;
    TOLVkoblPerm refused = TOLV_PERM_NONE;
    TOLVkoblEntryVerdict v;
    v.index = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next, ++v.index) {
        if constexpr (Exclusive)
            judge_entry_exclusive(e, user, index, v);
        else
            judge_entry(e, user, index, v);
        granted |= v.granted;
        refused |= v.refused;
        if (func != nullptr) func(&v, arg);
    }
    return granted & ~refused;
}

// Large ACLs repay indexing the user's AURIs once per call.
bool worth_indexing(const TOLVkoblAcl *acl) noexcept {
    std::size_t entries = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr && entries < tolv::kIndexFromEntries;
         e = e->next)
        ++entries;
    return entries >= tolv::kIndexFromEntries;
}

template <bool Exclusive>
TOLVkoblPerm decide_indexed(const TOLVkoblAcl *acl, const TOLVkoblUser *user, bool use_index,
                            TOLVkoblExplainFunc func, void *arg) noexcept {
    if (acl == nullptr) return TOLV_PERM_NONE;
    if (use_index) {
        const tolv::AuriIndex index(user);
        if (index.usable()) return decide<Exclusive>(acl, user, &index, func, arg);
    }
    return decide<Exclusive>(acl, user, nullptr, func, arg);
}

} // namespace

namespace tolv {

void apply_entry(const TOLVkoblEntry *entry, const TOLVkoblUser *user, const AuriIndex *index,
                 TOLVkoblPerm &granted, TOLVkoblPerm &refused) noexcept {
    TOLVkoblEntryVerdict v;
    judge_entry(entry, user, index, v);
    granted |= v.granted;
    refused |= v.refused;
}

TOLVkoblPerm acl_test_user(const TOLVkoblAcl *acl, const TOLVkoblUser *user,
                           bool use_index) noexcept {
    return decide_indexed<false>(acl, user, use_index, nullptr, nullptr);
}

} // namespace tolv

/* The permissions granted: the allowed sets of the entries that apply (every
 * credential held, or none named), less every bit that an applying entry
 * denies. Entries for everyone never grant write or admin. */
TOLVkoblPerm TOLVkoblAclTestUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user) {
    if (acl == nullptr) return TOLV_PERM_NONE;
    return decide_indexed<false>(acl, user, worth_indexing(acl), nullptr, nullptr);
}

/* The union of the allowed sets of every entry with credentials, except the
 * entries whose credentials are all distinguished names the user holds.
 * Denied sets play no part. */
TOLVkoblPerm TOLVkoblAclTestexclUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user) {
    if (acl == nullptr) return TOLV_PERM_NONE;
    return decide_indexed<true>(acl, user, worth_indexing(acl), nullptr, nullptr);
}

/* Either decision, with each entry's part handed to `func` in order. */
TOLVkoblPerm TOLVkoblAclExplainUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user, int flags,
                                    TOLVkoblExplainFunc func, void *arg) {
    if (acl == nullptr) return TOLV_PERM_NONE;
    if ((flags & TOLV_DECIDE_EXCLUSIVE) != 0)
        return decide_indexed<true>(acl, user, worth_indexing(acl), func, arg);
    return decide_indexed<false>(acl, user, worth_indexing(acl), func, arg);
}
