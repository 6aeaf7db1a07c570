// SPDX-License-Identifier: Apache-2.0
// The per-ACL index against the plain walk of the decision: random long
// ACLs and users over an alphabet that mixes exact AURIs with the forms the
// rule decides by kind (built-in classes, host patterns, levels, malformed
// levels that count as exact AURIs), credentials without AURI, empty AURIs
// and users who hold an AURI twice.
#include "tolv_kobl/acl_index.h"
#include "tolv_kobl/auri_index.h"

#include "support/records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tolv_test::Acl;
using tolv_test::cred_of;
using tolv_test::User;

struct IndexFree {
    void operator()(tolv::AclIndex *index) const { tolv::acl_index_free(index); }
};
using Index = std::unique_ptr<tolv::AclIndex, IndexFree>;

const std::vector<std::string> &numbered() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        for (int k = 0; k < 60; ++k)
            out.push_back((k % 2 ? "fqan:/vo/g" : "dn:/C=XY/CN=User ") + std::to_string(k));
        return out;
    }();
    return v;
}

// Shared by ACLs and users, so that both sides name the odd forms.
const char *const kForms[] = {
    "kobl:any-user", "kobl:auth-user", "kobl:any-userx",
    "dns:h*.lab",    "dns:h1.lab",     "nist-loa:2",
    "nist-loa: 3",   "nist-loa:x",     "",
    nullptr,         "dn:/C=XY/CN=A",  "dn:/C=XY/CN=B",
    "fqan:/vo",      "https://l/x",
};

class Draw {
  public:
    explicit Draw(std::uint32_t seed) : rng_(seed) {}
    unsigned pick(unsigned n) { return rng_() % n; }
    const char *auri() {
        const unsigned k = pick(std::size(kForms) + 6);
        if (k < std::size(kForms)) return kForms[k];
        return numbered()[pick(static_cast<unsigned>(numbered().size()))].c_str();
    }
    std::mt19937 &rng() { return rng_; }

  private:
    std::mt19937 rng_;
};

Acl random_acl(Draw &d, unsigned entries) {
    Acl acl(TOLVkoblAclNew());
    for (unsigned i = 0; i < entries; ++i) {
        TOLVkoblEntry *e = TOLVkoblEntryNew();
        for (unsigned k = d.pick(4); k > 0; --k)
            TOLVkoblEntryAddCred(e, cred_of(d.auri()));
        e->allowed = static_cast<TOLVkoblPerm>(d.pick(64));
        e->denied = d.pick(5) == 0 ? static_cast<TOLVkoblPerm>(d.pick(64)) : 0;
        TOLVkoblAclAddEntry(acl.get(), e);
    }
    return acl;
}

User random_user(Draw &d) {
    if (d.pick(10) == 0) return User();
    auto *u = static_cast<TOLVkoblUser *>(std::calloc(1, sizeof(TOLVkoblUser)));
    for (unsigned k = d.pick(12); k > 0; --k)
        TOLVkoblUserAddCred(u, cred_of(d.auri(), static_cast<int>(d.pick(5))));
    // A held AURI held again.
    if (u->creds != nullptr && d.pick(4) == 0)
        TOLVkoblUserAddCred(u, cred_of(u->creds->auri, u->creds->nist_loa));
    return User(u);
}

TEST(AclIndex, DecidesAsTheWalkOnRandomAclsAndUsers) {
    Draw d(20261221);
    int indexed = 0, granted_some = 0;
    for (int round = 0; round < 400; ++round) {
        const unsigned entries =
            round < 20 ? d.pick(tolv::kIndexFromEntries) : tolv::kIndexFromEntries + d.pick(300);
        Acl acl = random_acl(d, entries);
        Index index(tolv::acl_index_new(acl.get()));
        // Short ACLs are not indexed; every longer one is.
        ASSERT_EQ(index != nullptr, entries >= tolv::kIndexFromEntries) << "round " << round;
        if (index == nullptr) continue;
        ++indexed;
        EXPECT_GT(tolv::acl_index_bytes(index.get()), 0u);
        for (int u = 0; u < 20; ++u) {
            User user = random_user(d);
            const TOLVkoblPerm walked = tolv::acl_test_user(acl.get(), user.get(), false);
            ASSERT_EQ(tolv::acl_index_test_user(index.get(), user.get()), walked)
                << "round " << round << " user " << u;
            granted_some += walked != 0;
        }
    }
    EXPECT_GT(indexed, 300);
    // The alphabet must make decisions that grant, not only empty ones.
    EXPECT_GT(granted_some, 500);
}

// Many entries under one key, and entries only the rule can open, mixed: a
// denial anywhere overrides, and entries for everyone never give write or
// admin, whichever way the index reaches them.
TEST(AclIndex, DenialsAndEveryoneEntriesAcrossKeyedAndUnkeyedEntries) {
    constexpr TOLVkoblPerm R = TOLV_PERM_READ, W = TOLV_PERM_WRITE, A = TOLV_PERM_ADMIN,
                           L = TOLV_PERM_LIST;
    Acl acl(TOLVkoblAclNew());
    auto add = [&](std::initializer_list<const char *> creds, TOLVkoblPerm allowed,
                   TOLVkoblPerm denied) {
        TOLVkoblEntry *e = TOLVkoblEntryNew();
        for (const char *c : creds)
            TOLVkoblEntryAddCred(e, cred_of(c));
        e->allowed = allowed;
        e->denied = denied;
        TOLVkoblAclAddEntry(acl.get(), e);
    };
    for (const std::string &other : numbered())
        add({other.c_str()}, R | W, 0);
    add({"fqan:/vo", "dn:/C=XY/CN=A"}, W | A, 0);
    add({"kobl:any-user"}, R | W | A | L, 0);
    add({"dns:h*.lab", "fqan:/vo"}, 0, A);
    add({"nist-loa:2"}, 0, L);
    Index index(tolv::acl_index_new(acl.get()));
    ASSERT_NE(index, nullptr);
    struct Case {
        std::vector<const char *> user;
        TOLVkoblPerm granted;
    } cases[] = {
        {{}, R | L},
        {{"dn:/C=XY/CN=A"}, R | L}, // level 0 < 2: the level entry denies nothing
        {{"dn:/C=XY/CN=A", "fqan:/vo"}, W | A | L | R}, // both credentials of the pair held
        {{"fqan:/vo", "dn:/C=XY/CN=A", "dns:h1.lab"}, W | L | R}, // admin denied by host and fqan
        {{"fqan:/vo/g1"}, R | W | L},
    };
    for (const Case &c : cases) {
        User user = tolv_test::user_of(c.user);
        const TOLVkoblPerm walked = tolv::acl_test_user(acl.get(), user.get(), false);
        EXPECT_EQ(walked, c.granted) << c.user.size() << " credentials";
        EXPECT_EQ(tolv::acl_index_test_user(index.get(), user.get()), walked);
    }
}

} // namespace
