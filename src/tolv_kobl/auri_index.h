// SPDX-License-Identifier: Apache-2.0
// An index of a user's AURIs, made once per decision on a large ACL so that
// each exact credential costs one hash and one probe instead of a string
// comparison with every credential the user holds.
#ifndef TOLV_TOLV_KOBL_AURI_INDEX_H
#define TOLV_TOLV_KOBL_AURI_INDEX_H

#include "tolvanex.h"

#include <cstddef>
#include <cstdint>

namespace tolv {

class AuriIndex {
  public:
    // Users with more credentials than this are not indexed.
    static constexpr std::size_t kMaxCreds = 64;

    // Indexes the AURIs of `user`'s credentials; usable() says whether it did.
    explicit AuriIndex(const TOLVkoblUser *user) noexcept;
    AuriIndex(const AuriIndex &) = delete;
    AuriIndex &operator=(const AuriIndex &) = delete;

    bool usable() const noexcept { return usable_; }

    // Whether one of the user's credentials has exactly the AURI `auri`.
    bool holds(const char *auri) const noexcept;

  private:
    static constexpr std::size_t kSlots = 2 * kMaxCreds; // a power of two
    struct Slot {
        std::uint64_t hash;
        const char *auri; // null for an empty slot
    };
    Slot slots_[kSlots];
    bool usable_ = false;
};

// The hash the index keys AURIs by, also that of the per-ACL index.
std::uint64_t auri_hash(const char *text, std::size_t n) noexcept;

// The ACL entries from which a decision indexes the user's AURIs: below, the
// index costs more than the comparisons it spares.
constexpr std::size_t kIndexFromEntries = 16;

// The decision of TOLVkoblAclTestUser, with the user's AURIs indexed or not.
TOLVkoblPerm acl_test_user(const TOLVkoblAcl *acl, const TOLVkoblUser *user,
                           bool use_index) noexcept;

// What one entry adds under TOLVkoblAclTestUser's rule: its granted set into
// `granted` and its refused set into `refused` when it applies to `user`.
void apply_entry(const TOLVkoblEntry *entry, const TOLVkoblUser *user, const AuriIndex *index,
                 TOLVkoblPerm &granted, TOLVkoblPerm &refused) noexcept;

// TOLVkoblUserHasCred, taking the exact AURIs from `index` when it is not null.
int user_has_cred(const TOLVkoblUser *user, const TOLVkoblCred *cred,
                  const AuriIndex *index) noexcept;

} // namespace tolv

#endif
