// SPDX-License-Identifier: Apache-2.0
// Owning handles for the library's records and builders of credentials and
// users from AURIs, shared by the tests. Header only.
#ifndef TOLV_SUPPORT_RECORDS_H
#define TOLV_SUPPORT_RECORDS_H

#include "tolvanex.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace tolv_test {

struct CredDeleter {
    void operator()(TOLVkoblCred *c) const { TOLVkoblCredFree(c); }
};
struct EntryDeleter {
    void operator()(TOLVkoblEntry *e) const { TOLVkoblEntryFree(e); }
};
struct AclDeleter {
    void operator()(TOLVkoblAcl *a) const { TOLVkoblAclFree(a); }
};
struct UserDeleter {
    void operator()(TOLVkoblUser *u) const { TOLVkoblUserFree(u); }
};
using Cred = std::unique_ptr<TOLVkoblCred, CredDeleter>;
using Entry = std::unique_ptr<TOLVkoblEntry, EntryDeleter>;
using Acl = std::unique_ptr<TOLVkoblAcl, AclDeleter>;
using User = std::unique_ptr<TOLVkoblUser, UserDeleter>;

// A credential with exactly this AURI (no trimming) and level; a null AURI
// stands for a credential whose value could not be set.
inline TOLVkoblCred *cred_of(const char *auri, int nist_loa = 0) {
    TOLVkoblCred *c = TOLVkoblCredCreate(auri != nullptr ? auri : "", nullptr);
    if (c == nullptr) std::abort();
    if (auri == nullptr) {
        std::free(c->auri);
        c->auri = nullptr;
    }
    c->nist_loa = nist_loa;
    return c;
}

// A user holding credentials with these AURIs, in this order (see cred_of);
// no AURIs gives a null user.
template <typename Auris> User user_of(const Auris &auris) {
    TOLVkoblUser *user = nullptr;
    for (const char *auri : auris) {
        if (user == nullptr)
            user = TOLVkoblUserNew(cred_of(auri));
        else
            TOLVkoblUserAddCred(user, cred_of(auri));
    }
    return User(user);
}
inline User user_of(std::initializer_list<const char *> auris) {
    return user_of<std::initializer_list<const char *>>(auris);
}

} // namespace tolv_test

#endif
