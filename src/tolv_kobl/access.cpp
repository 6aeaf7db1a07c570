// Access decisions: the permissions an ACL grants a user, and the allowed
// permissions of every entry but those naming only the user's own DNs.
#include "tolv_kobl/kobl_internal.h"
#include "tolv_kobl/auri_index.h"

#include "common/cmem.h"

#include <cstring>

namespace {

// Never granted through an entry that names nobody in particular.
constexpr TOLVkoblPerm kWithheldFromEveryone = TOLV_PERM_WRITE | TOLV_PERM_ADMIN;

TOLVkoblPerm decide(const TOLVkoblAcl *acl, const TOLVkoblUser *user,
                    const tolv::AuriIndex *index) noexcept {
    TOLVkoblPerm granted = TOLV_PERM_NONE;
    TOLVkoblPerm refused = TOLV_PERM_NONE;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        bool applies = true;
        bool only_any_user = true;
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
            if (!tolv::user_has_cred(user, c, index)) {
                applies = false;
                break;
            }
            // A held credential has an AURI, so the comparison is safe.
            if (only_any_user && (c->auri[0] != 'k' || std::strcmp(c->auri, "kobl:any-user") != 0))
                only_any_user = false;
        }
        if (!applies) continue;
        refused |= e->denied;
        granted |= only_any_user ? (e->allowed & ~kWithheldFromEveryone) : e->allowed;
    }
    return granted & ~refused;
}

} // namespace

namespace tolv {

TOLVkoblPerm acl_test_user(const TOLVkoblAcl *acl, const TOLVkoblUser *user,
                           bool use_index) noexcept {
    if (acl == nullptr) return TOLV_PERM_NONE;
    if (use_index) {
        const AuriIndex index(user);
        if (index.usable()) return decide(acl, user, &index);
    }
    return decide(acl, user, nullptr);
}

} // namespace tolv

/* The permissions granted: the allowed sets of the entries that apply (every
 * credential held, or none named), less every bit that an applying entry
 * denies. Entries for everyone never grant write or admin. */
TOLVkoblPerm TOLVkoblAclTestUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user) {
    if (acl == nullptr) return TOLV_PERM_NONE;
    // Large ACLs repay indexing the user's AURIs once.
    std::size_t entries = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr && entries < tolv::kIndexFromEntries;
         e = e->next)
        ++entries;
    return tolv::acl_test_user(acl, user, entries >= tolv::kIndexFromEntries);
}

/* The union of the allowed sets of every entry with credentials, except the
 * entries whose credentials are all distinguished names the user holds.
 * Denied sets play no part. */
TOLVkoblPerm TOLVkoblAclTestexclUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user) {
    if (acl == nullptr) return TOLV_PERM_NONE;
    TOLVkoblPerm result = TOLV_PERM_NONE;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
            if (!tolv::starts_with(c->auri, "dn:") || !TOLVkoblUserHasCred(user, c)) {
                result |= e->allowed;
                break;
            }
        }
    }
    return result;
}
