// SPDX-License-Identifier: Apache-2.0
// The requester as a list of credentials: construction, release, appending,
// and the lookups by type and by exact AURI.
#include "tolv_kobl/kobl_internal.h"

#include "common/list.h"

#include "common/cmem.h"

#include <cstdlib>
#include <cstring>

TOLVkoblUser *TOLVkoblUserNew(TOLVkoblCred *cred) {
    if (cred == nullptr) return nullptr;
    auto *user = static_cast<TOLVkoblUser *>(std::calloc(1, sizeof(TOLVkoblUser)));
    if (user == nullptr) return nullptr;
    user->creds = cred;
    return user;
}

int TOLVkoblUserFree(TOLVkoblUser *user) {
    if (user == nullptr) return 1;
    tolv::free_cred_list(user->creds);
    std::free(user->dnlists);
    std::free(user);
    return 1;
}

// Only the one credential is taken: the user must not come to own a chain
// its caller still holds.
int TOLVkoblUserAddCred(TOLVkoblUser *user, TOLVkoblCred *cred) {
    if (user == nullptr || cred == nullptr) return 0;
    cred->next = nullptr;
    tolv::append_to_list(user->creds, cred);
    return 1;
}

namespace {

struct CredType {
    const char *name;
    std::string_view prefix;
    std::string_view other_prefix; // empty when the type has one prefix
};

constexpr CredType kCredTypes[] = {
    {"person", "dn:", {}},
    {"voms", "fqan:", {}},
    {"dns", "dns:", {}},
    {"dn-list", "http:", "https:"},
};

} // namespace

TOLVkoblCred *TOLVkoblUserFindCredtype(const TOLVkoblUser *user, const char *type) {
    if (user == nullptr || type == nullptr) return nullptr;
    const CredType *wanted = nullptr;
    for (const CredType &t : kCredTypes)
        if (std::strcmp(t.name, type) == 0) wanted = &t;
    if (wanted == nullptr) return nullptr;
    for (TOLVkoblCred *c = user->creds; c != nullptr; c = c->next) {
        if (tolv::starts_with(c->auri, wanted->prefix)) return c;
        if (!wanted->other_prefix.empty() && tolv::starts_with(c->auri, wanted->other_prefix))
            return c;
    }
    return nullptr;
}

int TOLVkoblUserHasAURI(const TOLVkoblUser *user, const char *auri) {
    if (user == nullptr || auri == nullptr) return 0;
    for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next)
        if (c->auri != nullptr && std::strcmp(c->auri, auri) == 0) return 1;
    return 0;
}
