// SPDX-License-Identifier: Apache-2.0
// The per-decision index of a user's AURIs: an open-addressed table on the
// stack, hashed eight bytes at a time, allocation-free.
#include "tolv_kobl/auri_index.h"

#include <cstring>

namespace tolv {
namespace {

inline std::uint64_t word_at(const char *p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace

// Two lanes of sixteen bytes per step, so that the multiplications of one
// step do not wait on each other; the last word overlaps the one before
// rather than being copied out byte by byte.
std::uint64_t auri_hash(const char *text, std::size_t n) noexcept {
    constexpr std::uint64_t kMulA = 0x9E3779B97F4A7C15ull, kMulB = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t a = n * kMulA, b = ~n;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        a = (a ^ word_at(text + i)) * kMulA;
        b = (b ^ word_at(text + i + 8)) * kMulB;
    }
    if (n >= 8) {
        if (i + 8 <= n) a = (a ^ word_at(text + i)) * kMulA;
        b = (b ^ word_at(text + n - 8)) * kMulB;
    } else {
        std::uint64_t tail = 0;
        for (std::size_t k = 0; k < n; ++k)
            tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
        b = (b ^ tail) * kMulB;
    }
    // A full final mix: the products carry a byte's difference only upwards,
    // and the table takes the low bits.
    std::uint64_t h = a ^ (b >> 29) ^ (b << 35);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

AuriIndex::AuriIndex(const TOLVkoblUser *user) noexcept : slots_() {
    if (user == nullptr) return;
    std::size_t count = 0;
    for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next) {
        if (c->auri == nullptr) continue;
        if (++count > kMaxCreds) return;
        const std::uint64_t h = auri_hash(c->auri, std::strlen(c->auri));
        std::size_t at = h & (kSlots - 1);
        while (slots_[at].auri != nullptr)
            at = (at + 1) & (kSlots - 1);
        slots_[at] = {h, c->auri};
    }
    usable_ = true;
}

bool AuriIndex::holds(const char *auri) const noexcept {
    const std::uint64_t h = auri_hash(auri, std::strlen(auri));
    // At most half the slots are taken, so every probe ends at an empty one.
    for (std::size_t at = h & (kSlots - 1); slots_[at].auri != nullptr;
         at = (at + 1) & (kSlots - 1))
        if (slots_[at].hash == h && std::strcmp(slots_[at].auri, auri) == 0) return true;
    return false;
}

} // namespace tolv
