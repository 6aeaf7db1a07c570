// SPDX-License-Identifier: Apache-2.0
// The per-ACL index: each entry that names an exact AURI is keyed by the
// first one, since it applies only to a user who holds that AURI; entries
// for everyone (no credential but "kobl:any-user") apply to all alike and
// are summed once; the others (classes, host patterns, levels) are judged at
// every decision. Everything lives in one malloc'd block: an
// open-addressed table of distinct keys, each with its run of entries.
#include "tolv_kobl/acl_index.h"
#include "tolv_kobl/auri_index.h"

#include "common/cmem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <malloc.h>

namespace tolv {

struct KeySlot {
    std::uint64_t hash;
    const char *auri; // the ACL's own text; null for an empty slot
    std::uint32_t first, count;
};

class AclIndex {
  public:
    std::size_t slot_count; // a power of two, at least twice the keys
    std::size_t always_count;
    TOLVkoblPerm everyone_granted, everyone_refused; // what the entries for everyone add
    KeySlot *slots;
    const TOLVkoblEntry **always; // then the keyed runs, at `keyed`
    const TOLVkoblEntry **keyed;
};

namespace {

// The index repays itself from this many entries (as the per-decision one).
constexpr std::size_t kFromEntries = kIndexFromEntries;

// Credentials whose holding the decision works out from the user's
// credentials of a kind rather than by equal AURIs. Levels are among them
// whatever follows the prefix: whether it reads as a level depends on the
// locale of the moment of decision.
bool matched_by_rule(const char *auri) noexcept {
    return std::strcmp(auri, "kobl:any-user") == 0 || std::strcmp(auri, "kobl:auth-user") == 0 ||
           starts_with(auri, "dns:") || starts_with(auri, "nist-loa:");
}

// An entry that applies to every user, null included.
bool for_everyone(const TOLVkoblEntry *e) noexcept {
    for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
        if (c->auri == nullptr || std::strcmp(c->auri, "kobl:any-user") != 0) return false;
    return true;
}

// The exact AURI an entry cannot apply without, or null.
const char *key_of(const TOLVkoblEntry *e) noexcept {
    for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
        if (c->auri != nullptr && !matched_by_rule(c->auri)) return c->auri;
    return nullptr;
}

struct Keyed {
    std::uint64_t hash;
    const char *auri;
    const TOLVkoblEntry *entry;
};

bool key_less(const Keyed &a, const Keyed &b) noexcept {
    if (a.hash != b.hash) return a.hash < b.hash;
    return std::strcmp(a.auri, b.auri) < 0;
}

bool same_key(const Keyed &a, const Keyed &b) noexcept {
    return a.hash == b.hash && std::strcmp(a.auri, b.auri) == 0;
}

std::size_t slots_for(std::size_t keys) noexcept {
    std::size_t n = 8;
    while (n < 2 * keys)
        n *= 2;
    return n;
}

} // namespace

AclIndex *acl_index_new(const TOLVkoblAcl *acl) noexcept {
    if (acl == nullptr) return nullptr;
    std::size_t entries = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next)
        ++entries;
    if (entries < kFromEntries || entries > UINT32_MAX) return nullptr;

    CPtr<Keyed> scratch(static_cast<Keyed *>(std::malloc(entries * sizeof(Keyed))));
    if (scratch == nullptr) return nullptr;
    Keyed *keyed = scratch.get();
    std::size_t keyed_count = 0, always_count = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        if (const char *key = key_of(e); key != nullptr)
            keyed[keyed_count++] = {auri_hash(key, std::strlen(key)), key, e};
        else if (!for_everyone(e))
            ++always_count;
    }
    std::sort(keyed, keyed + keyed_count, key_less);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < keyed_count; ++i)
        distinct += i == 0 || !same_key(keyed[i - 1], keyed[i]);

    const std::size_t slot_count = slots_for(distinct);
    const std::size_t bytes = sizeof(AclIndex) + slot_count * sizeof(KeySlot) +
                              (always_count + keyed_count) * sizeof(TOLVkoblEntry *);
    auto *block = static_cast<unsigned char *>(std::calloc(1, bytes));
    if (block == nullptr) return nullptr;
    auto *index = reinterpret_cast<AclIndex *>(block);
    index->slot_count = slot_count;
    index->always_count = always_count;
    index->slots = reinterpret_cast<KeySlot *>(block + sizeof(AclIndex));
    index->always = reinterpret_cast<const TOLVkoblEntry **>(index->slots + slot_count);
    index->keyed = index->always + always_count;

    std::size_t at_always = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        if (key_of(e) != nullptr) continue;
        if (for_everyone(e))
            apply_entry(e, nullptr, nullptr, index->everyone_granted, index->everyone_refused);
        else
            index->always[at_always++] = e;
    }
    for (std::size_t i = 0; i < keyed_count;) {
        std::size_t end = i + 1;
        while (end < keyed_count && same_key(keyed[i], keyed[end]))
            ++end;
        std::size_t at = keyed[i].hash & (slot_count - 1);
        while (index->slots[at].auri != nullptr)
            at = (at + 1) & (slot_count - 1);
        index->slots[at] = {keyed[i].hash, keyed[i].auri, static_cast<std::uint32_t>(i),
                            static_cast<std::uint32_t>(end - i)};
        for (std::size_t k = i; k < end; ++k)
            index->keyed[k] = keyed[k].entry;
        i = end;
    }
    return index;
}

void acl_index_free(AclIndex *index) noexcept {
    std::free(index);
}

std::size_t acl_index_bytes(const AclIndex *index) noexcept {
    return index != nullptr ? malloc_usable_size(const_cast<AclIndex *>(index)) : 0;
}

TOLVkoblPerm acl_index_test_user(const AclIndex *index, const TOLVkoblUser *user) noexcept {
    TOLVkoblPerm granted = index->everyone_granted, refused = index->everyone_refused;
    for (std::size_t i = 0; i < index->always_count; ++i)
        apply_entry(index->always[i], user, nullptr, granted, refused);
    // A keyed entry applies only to a holder of its key; a user who holds an
    // AURI twice judges its entries twice, which changes no union.
    if (user != nullptr)
        for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next) {
            if (c->auri == nullptr) continue;
            const std::uint64_t h = auri_hash(c->auri, std::strlen(c->auri));
            const std::size_t mask = index->slot_count - 1;
            for (std::size_t at = h & mask; index->slots[at].auri != nullptr;
                 at = (at + 1) & mask) {
                const KeySlot &slot = index->slots[at];
                if (slot.hash != h || std::strcmp(slot.auri, c->auri) != 0) continue;
                for (std::uint32_t k = 0; k < slot.count; ++k)
                    apply_entry(index->keyed[slot.first + k], user, nullptr, granted, refused);
                break;
            }
        }
    return granted & ~refused;
}

} // namespace tolv
