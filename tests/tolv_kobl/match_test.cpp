// SPDX-License-Identifier: Apache-2.0
// Matching one ACL credential against a user: each step of the rule in its
// order, with the cases that tell neighbouring steps apart.
#include "tolv_kobl/kobl_internal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// Drives TOLVkoblUserHasCred with a table of small users and ACL credentials and compares each
// result with the expected 0 or 1. For each row, a UserFixture turns the Held list into a
// heap-allocated user, an ACL credential is built beside it, and both are released before the next
// row starts. Rows therefore share nothing but the constant table and can be reordered or extended
// freely. A second test covers null arguments and checks that matching changes neither the user's
// list nor the ACL credential.
struct Held {
    const char *auri; // null: a credential without AURI
    // Rows that leave this out get level 0, which still satisfies "nist-loa:0" when the credential
    // is a DN.
    int nist_loa = 0;
};

// Owns a user built from `held`; no credentials at all gives a user with an
// empty list, and `null_user` gives no user.
class UserFixture {
  public:
    UserFixture(const std::vector<Held> &held, bool null_user) {
        if (null_user) return;
        // The zeroed record has a null credential list, which is how an empty `held` gives a user
        // without credentials. TOLVkoblUserNew cannot build that case, because it returns null for
        // a null chain.
        user_ = static_cast<TOLVkoblUser *>(std::calloc(1, sizeof(TOLVkoblUser)));
        for (const Held &h : held) {
            // The create call gets a real string in both cases. For a credential without AURI, the
            // stored string is freed afterwards and the pointer cleared, so that the later release
            // does not free it a second time.
            TOLVkoblCred *c = TOLVkoblCredCreate(h.auri != nullptr ? h.auri : "", nullptr);
            if (h.auri == nullptr) {
                std::free(c->auri);
                c->auri = nullptr;
            }
            c->nist_loa = h.nist_loa;
            // Appending keeps the order of `held`, which the rows about the first host credential
            // depend on. The user owns the credential from here on.
            TOLVkoblUserAddCred(user_, c);
        }
    }
    // Needs no check for the null-user case, since TOLVkoblUserFree accepts null.
    ~UserFixture() { TOLVkoblUserFree(user_); }
    const TOLVkoblUser *get() const { return user_; }

  private:
    TOLVkoblUser *user_ = nullptr;
};

// One row of the table: the user to build, the ACL credential to ask for and the expected answer.
// `what` is printed on failure and is the only thing that identifies a row.
struct MatchCase {
    const char *what;
    // Order matters: with "dns:alpha" before "dns:beta", a request for "dns:beta" fails because
    // only the first host credential is tried.
    std::vector<Held> user;
    const char *acl_auri; // null: an ACL credential without AURI
    int held;
    // Separates a missing user from a user with an empty list. When true, `user` is ignored.
    bool null_user = false;
};

// Many rows come in pairs that differ in one detail, so that a change to a single step flips one
// of them. With DN levels 1 and 3, "nist-loa:3" is held and "nist-loa:4" is not.
// "nist-loa:2147483648" is one above INT_MAX: clamped, it is met by a level of INT_MAX, while a
// wrapped value would turn negative and let level 0 pass, which the next row rules out. A row that
// reads as a level never falls back to text, so holding "nist-loa:1" itself gives 0 without a DN.
const MatchCase kCases[] = {
    // 1: nothing to match
    {"credential without AURI", {{"dn:/CN=a"}}, nullptr, 0},
    // 2: everyone holds any-user, even nobody
    {"any-user, null user", {}, "kobl:any-user", 1, true},
    {"any-user, empty list", {}, "kobl:any-user", 1},
    {"any-user, ordinary user", {{"fqan:/vo"}}, "kobl:any-user", 1},
    {"any-user spelt otherwise is plain text", {{"kobl:any-user"}}, "KOBL:any-user", 0},
    // 3: without credentials nothing else is held
    {"null user, exact AURI", {}, "dn:/CN=a", 0, true},
    {"empty list, auth-user", {}, "kobl:auth-user", 0},
    {"empty list, host pattern", {}, "dns:*", 0},
    {"empty list, level 0", {}, "nist-loa:0", 0},
    // 4: the first host credential against a case-folded pattern
    {"pattern folds case, star spans period", {{"dn:/CN=a"}, {"dns:NODE7.lab"}}, "dns:node*", 1},
    {"only the first host credential", {{"dns:alpha"}, {"dns:beta"}}, "dns:beta", 0},
    {"first host credential matches", {{"dns:alpha"}, {"dns:beta"}}, "dns:alpha", 1},
    {"star spans slash", {{"dns:a/b.c"}}, "dns:a*c", 1},
    {"question mark matches period", {{"dns:a.b"}}, "dns:a?b", 1},
    {"bracket expression", {{"dns:node5"}}, "dns:node[0-9]", 1},
    {"bracket expression misses", {{"dns:nodex"}}, "dns:node[0-9]", 0},
    {"backslash quotes the star", {{"dns:a*"}}, "dns:a\\*", 1},
    {"quoted star is literal", {{"dns:ab"}}, "dns:a\\*", 0},
    {"whole AURI must match", {{"dns:node7.lab"}}, "dns:node", 0},
    {"no host credential", {{"dn:/CN=a"}, {"fqan:/vo"}}, "dns:*", 0},
    {"AURI without value skipped for host", {{nullptr}, {"dns:h1"}}, "dns:h?", 1},
    {"host pattern never matched as text", {{"dns:x"}, {"dns:h*"}}, "dns:h*", 0},
    // 5: any DN credential makes an authenticated user
    {"auth-user with DN", {{"fqan:/vo"}, {"dn:/CN=a"}}, "kobl:auth-user", 1},
    {"auth-user with bare dn:", {{"dn:"}}, "kobl:auth-user", 1},
    {"auth-user without DN, holding the AURI itself",
     {{"fqan:/vo"}, {"dns:h"}, {"kobl:auth-user"}},
     "kobl:auth-user",
     0},
    {"auth-user: host credential is no DN", {{"dns:dn:/x"}}, "kobl:auth-user", 0},
    // 6: levels of assurance of DN credentials
    {"level reached by second DN", {{"dn:/a", 1}, {"dn:/b", 3}}, "nist-loa:3", 1},
    {"level below the best DN", {{"dn:/a", 1}, {"dn:/b", 3}}, "nist-loa:2", 1},
    {"level above every DN", {{"dn:/a", 1}, {"dn:/b", 3}}, "nist-loa:4", 0},
    {"only DN credentials count", {{"dn:/a", 0}, {"fqan:/vo", 3}}, "nist-loa:1", 0},
    {"same text held is not a level", {{"fqan:/vo"}, {"nist-loa:1", 5}}, "nist-loa:1", 0},
    {"blank before the digits", {{"dn:/a", 2}}, "nist-loa: 2", 1},
    {"other white space before the digits", {{"dn:/a", 4}}, "nist-loa:\t\n4", 1},
    {"text after the digits ignored", {{"dn:/a", 2}}, "nist-loa:2x", 1},
    {"text after the digits, level not met", {{"dn:/a", 1}}, "nist-loa:2x", 0},
    {"level 0 of a new credential", {{"dn:/a"}}, "nist-loa:0", 1},
    {"plus sign", {{"dn:/a", 3}}, "nist-loa:+3", 1},
    {"negative level", {{"dn:/a", 0}}, "nist-loa:-1", 1},
    {"negative level compared signed", {{"dn:/a", -5}}, "nist-loa:-1", 0},
    {"INT_MAX exactly", {{"dn:/a", INT_MAX}}, "nist-loa:2147483647", 1},
    {"too large clamps to INT_MAX", {{"dn:/a", INT_MAX}}, "nist-loa:2147483648", 1},
    {"too large is not wrapped", {{"dn:/a", 0}}, "nist-loa:2147483648", 0},
    {"far too large clamps", {{"dn:/a", INT_MAX - 1}}, "nist-loa:99999999999999999999", 0},
    {"INT_MIN exactly", {{"dn:/a", INT_MIN}}, "nist-loa:-2147483648", 1},
    {"too small clamps to INT_MIN", {{"dn:/a", INT_MIN}}, "nist-loa:-2147483649", 1},
    // 7: everything else, byte for byte
    {"no digits: plain text held", {{"nist-loa:x"}}, "nist-loa:x", 1},
    {"no digits: levels do not count", {{"dn:/a", 99}}, "nist-loa:x", 0},
    {"sign without digits is text", {{"dn:/a", 9}, {"nist-loa:- 3"}}, "nist-loa:- 3", 1},
    {"nothing after the prefix is text", {{"nist-loa:"}}, "nist-loa:", 1},
    {"exact DN", {{"fqan:/vo"}, {"dn:/CN=a"}}, "dn:/CN=a", 1},
    {"DN differs in case", {{"dn:/cn=a"}}, "dn:/CN=a", 0},
    {"DN is a prefix", {{"dn:/CN=ab"}}, "dn:/CN=a", 0},
    {"exact VOMS attribute", {{nullptr}, {"fqan:/vo/Role=x"}}, "fqan:/vo/Role=x", 1},
    {"DN-list URL", {{"dn:/a"}, {"https://h/list"}}, "https://h/list", 1},
    {"empty AURI held", {{""}}, "", 1},
    {"empty AURI not held", {{"dn:/a"}}, "", 0},
};

TEST(UserHasCred, EveryStepOfTheRuleInItsOrder) {
    for (const MatchCase &c : kCases) {
        UserFixture user(c.user, c.null_user);
        // Built the same way as in the fixture, so a null `acl_auri` tests a credential whose AURI
        // pointer is null, not one with an empty string; the empty string has its own rows.
        TOLVkoblCred *acl = TOLVkoblCredCreate(c.acl_auri != nullptr ? c.acl_auri : "", nullptr);
        if (c.acl_auri == nullptr) {
            std::free(acl->auri);
            acl->auri = nullptr;
        }
        // A failed expectation does not leave the loop, so the remaining rows still run and the
        // ACL credential is still freed.
        EXPECT_EQ(TOLVkoblUserHasCred(user.get(), acl), c.held) << c.what;
        // The ACL credential was never linked into the user's list, so the fixture does not
        // release it.
        TOLVkoblCredFree(acl);
    }
}

TEST(UserHasCred, NullCredentialAndUntouchedArguments) {
    UserFixture user({{"dn:/CN=a", 2}, {"dns:h"}}, false);
    EXPECT_EQ(TOLVkoblUserHasCred(user.get(), nullptr), 0);
    EXPECT_EQ(TOLVkoblUserHasCred(nullptr, nullptr), 0);
    TOLVkoblCred *acl = TOLVkoblCredCreate("nist-loa:2", nullptr);
    // Set above the user's level of 2 to show that the required level is read from the AURI text.
    // The text asks for 2 and 2 is enough; comparing with this field would ask for 7 and give 0.
    acl->nist_loa = 7;
    EXPECT_EQ(TOLVkoblUserHasCred(user.get(), acl), 1);
    // From here on, both sides are checked for changes: the text, level and link of the ACL
    // credential, then the order and the end of the user's list.
    EXPECT_STREQ(acl->auri, "nist-loa:2");
    EXPECT_EQ(acl->nist_loa, 7);
    EXPECT_EQ(acl->next, nullptr);
    EXPECT_STREQ(user.get()->creds->auri, "dn:/CN=a");
    EXPECT_STREQ(user.get()->creds->next->auri, "dns:h");
    EXPECT_EQ(user.get()->creds->next->next, nullptr);
    TOLVkoblCredFree(acl);
}

} // namespace
