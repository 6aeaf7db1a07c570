// SPDX-License-Identifier: Apache-2.0
// Whether a user holds one credential of an ACL entry: the built-in classes,
// host patterns, levels of assurance and exact AURIs, in that order.
#include "tolv_kobl/kobl_internal.h"
#include "tolv_kobl/auri_index.h"

#include "common/cmem.h"
#include "common/ctype_fast.h"

#include <climits>
#include <cstring>
#include <fnmatch.h>

namespace {

constexpr std::string_view kDn = "dn:";
constexpr std::string_view kDns = "dns:";
constexpr std::string_view kLoa = "nist-loa:";

// Reads an int after "nist-loa:" as %d does: leading white space, a sign,
// at least one digit, anything after the digits ignored. Digits beyond the
// range of int clamp to INT_MAX or INT_MIN.
bool read_level(const char *text, int &level) {
    const tolv::LocaleClasses classes;
    while (classes.space(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return false;
    // Accumulate towards the sign so that INT_MIN needs no special case.
    long long value = 0;
    constexpr long long kHigh = static_cast<long long>(INT_MAX);
    constexpr long long kLow = static_cast<long long>(INT_MIN);
    for (; *text >= '0' && *text <= '9'; ++text) {
        int digit = *text - '0';
        value = negative ? value * 10 - digit : value * 10 + digit;
        if (value > kHigh) value = kHigh + 1; // keeps the sum bounded, clamped below
        if (value < kLow) value = kLow - 1;
    }
    if (value > kHigh) value = kHigh;
    if (value < kLow) value = kLow;
    level = static_cast<int>(value);
    return true;
}

} // namespace

/* 1 when the user holds the ACL credential `cred`: "kobl:any-user" always;
 * otherwise a user with credentials is needed, and "dns:" patterns match the
 * first host credential, "kobl:auth-user" any DN credential, "nist-loa:N"
 * a DN credential of level N or more, and every other AURI an equal one. */
int TOLVkoblUserHasCred(const TOLVkoblUser *user, const TOLVkoblCred *cred) {
    return tolv::user_has_cred(user, cred, nullptr);
}

int tolv::user_has_cred(const TOLVkoblUser *user, const TOLVkoblCred *cred,
                        const AuriIndex *index) noexcept {
    if (cred == nullptr || cred->auri == nullptr) return 0;
    const char *want = cred->auri;
    // The special forms begin with "k", "d" or "n": the first byte spares the
    // common "dn:" and "fqan:" credentials every comparison with them, and the
    // user's credentials of another kind their string comparison.
    const char first = want[0];
    if (first == 'k' && std::strcmp(want, "kobl:any-user") == 0) return 1;
    if (user == nullptr || user->creds == nullptr) return 0;

    if (first == 'd' && tolv::starts_with(want, kDns)) {
        for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next)
            if (tolv::starts_with(c->auri, kDns))
                return fnmatch(want, c->auri, FNM_CASEFOLD) == 0 ? 1 : 0;
        return 0;
    }

    if (first == 'k' && std::strcmp(want, "kobl:auth-user") == 0) {
        for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next)
            if (tolv::starts_with(c->auri, kDn)) return 1;
        return 0;
    }

    int level = 0;
    if (first == 'n' && tolv::starts_with(want, kLoa) && read_level(want + kLoa.size(), level)) {
        for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next)
            if (tolv::starts_with(c->auri, kDn) && c->nist_loa >= level) return 1;
        return 0;
    }

    if (index != nullptr) return index->holds(want) ? 1 : 0;
    for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next)
        if (c->auri != nullptr && c->auri[0] == first && std::strcmp(c->auri, want) == 0) return 1;
    return 0;
}
