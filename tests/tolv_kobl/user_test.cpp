// SPDX-License-Identifier: Apache-2.0
// User records: construction from a credential chain, appending one
// credential, release, and the lookups by type and by exact AURI.
#include "tolv_kobl/kobl_internal.h"

#include "support/records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

using tolv_test::User;
using tolv_test::user_of;

// Checks how a user record takes over credentials, gives them back on release and is searched by
// type or by exact text. TOLVkoblUserNew keeps the whole chain it is given, whereas
// TOLVkoblUserAddCred takes one credential and leaves the rest of its chain to the caller. The
// lookups walk the list from its head, so the order of insertion decides which credential is
// found. Most users here are held by the User smart pointer and released when it goes out of
// scope.
TEST(UserNew, TakesTheWholeChainAndStartsWithoutSearchPath) {
    EXPECT_EQ(TOLVkoblUserNew(nullptr), nullptr);
    TOLVkoblCred *a = TOLVkoblCredCreate("dn:/CN=a", nullptr);
    TOLVkoblCred *b = TOLVkoblCredCreate("fqan:/vo", nullptr);
    a->next = b;
    User user(TOLVkoblUserNew(a));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->creds, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(user->dnlists, nullptr);
    // Finding the second link's AURI shows that the search follows the chain past its head.
    EXPECT_EQ(TOLVkoblUserHasAURI(user.get(), "fqan:/vo"), 1);
}

TEST(UserAddCred, AppendsExactlyOneCredential) {
    User user = user_of({"dn:/CN=a"});
    TOLVkoblCred *b = TOLVkoblCredCreate("fqan:/vo", nullptr);
    TOLVkoblCred *left_over = TOLVkoblCredCreate("dns:left.over", nullptr);
    // Gives `b` a successor, to show that the append cuts this link instead of carrying
    // `left_over` into the user's list.
    b->next = left_over;
    EXPECT_EQ(TOLVkoblUserAddCred(user.get(), b), 1);
    ASSERT_EQ(user->creds->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(TOLVkoblUserHasAURI(user.get(), "dns:left.over"), 0);
    TOLVkoblCredFree(left_over); // still the caller's

    TOLVkoblCred *c = TOLVkoblCredCreate("c", nullptr);
    // Refused calls do not take ownership, so the same `c` can be added successfully two lines
    // further down.
    EXPECT_EQ(TOLVkoblUserAddCred(nullptr, c), 0);
    EXPECT_EQ(TOLVkoblUserAddCred(user.get(), nullptr), 0);
    EXPECT_EQ(TOLVkoblUserAddCred(user.get(), c), 1);
    EXPECT_EQ(b->next, c);

    // A user whose list was emptied by its holder takes the credential as head.
    TOLVkoblUser empty{nullptr, nullptr};
    TOLVkoblCred *d = TOLVkoblCredCreate("d", nullptr);
    EXPECT_EQ(TOLVkoblUserAddCred(&empty, d), 1);
    EXPECT_EQ(empty.creds, d);
    // `empty` lives on the stack, so only its list may be released; TOLVkoblUserFree would also
    // free the record itself.
    tolv::free_cred_list(empty.creds);
}

TEST(UserFree, ReleasesCredentialsAndSearchPath) {
    EXPECT_EQ(TOLVkoblUserFree(nullptr), 1);
    // Ownership is taken out of the smart pointer, because the explicit TOLVkoblUserFree below
    // would otherwise be followed by a second release.
    TOLVkoblUser *user = user_of({"dn:/CN=a", nullptr, "fqan:/vo"}).release();
    // Allocated on the heap because the user owns this string and frees it. Four bytes hold "a:b"
    // and its terminator.
    user->dnlists = static_cast<char *>(std::malloc(4));
    std::memcpy(user->dnlists, "a:b", 4);
    // The sanitizer build reports anything left behind.
    EXPECT_EQ(TOLVkoblUserFree(user), 1);
}

TEST(UserFindCredtype, FirstCredentialWithTheTypesPrefix) {
    // Each type that can be found sits behind other credentials or the leading null item, so the
    // search has to step over entries that do not match. "dn:/CN=a" precedes "dn:/CN=b", so
    // "person" must return the former.
    User user = user_of({nullptr, "fqan:/vo", "dns:x", "dn:/CN=a", "https://h/l", "http://h/m",
                         "dn:/CN=b", "fqan:/other"});
    // Types are names, not prefixes: "person" finds "dn:" credentials, while "dn" finds nothing.
    // They are compared with case, so "Person" finds nothing either.
    const struct {
        const char *type;
        const char *auri; // null: no credential found
    } cases[] = {
        {"person", "dn:/CN=a"},     {"voms", "fqan:/vo"}, {"dns", "dns:x"},
        {"dn-list", "https://h/l"}, {"Person", nullptr},  {"level", nullptr},
        {"any-user", nullptr},      {"", nullptr},        {"dn", nullptr},
    };
    for (const auto &c : cases) {
        TOLVkoblCred *found = TOLVkoblUserFindCredtype(user.get(), c.type);
        if (c.auri == nullptr) {
            EXPECT_EQ(found, nullptr) << c.type;
        } else {
            // Stops the test on null, since the next line reads through the pointer.
            ASSERT_NE(found, nullptr) << c.type;
            EXPECT_STREQ(found->auri, c.auri) << c.type;
        }
    }
    EXPECT_EQ(TOLVkoblUserFindCredtype(user.get(), nullptr), nullptr);
    EXPECT_EQ(TOLVkoblUserFindCredtype(nullptr, "person"), nullptr);

    // "http:" and "https:" are one type: whichever comes first wins.
    User http_first = user_of({"dns:x", "http://a/1", "https://a/2"});
    TOLVkoblCred *list = TOLVkoblUserFindCredtype(http_first.get(), "dn-list");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->auri, "http://a/1");
    // A host credential is not a DN credential, nor is "dn" without colon.
    User no_dn = user_of({"dns:dn:/x", "dn/x", "DN:/x"});
    EXPECT_EQ(TOLVkoblUserFindCredtype(no_dn.get(), "person"), nullptr);
}

TEST(UserHasAuri, ComparesPlainTextOnly) {
    User user = user_of({nullptr, "dn:/CN=a", "dns:*.lab", "nist-loa:2", "https://h/l"});
    // Rows that TOLVkoblUserHasCred would answer differently are 0 here: "nist-loa:1" is not held
    // although level text 2 is present, "dns:*.lab" in the list is no pattern for "dns:x.lab", and
    // "kobl:any-user" has no special meaning.
    const struct {
        const char *auri;
        int held;
    } cases[] = {
        {"dn:/CN=a", 1},      {"dn:/cn=a", 0},       {"dn:/CN=a ", 0},   {"dn:/CN", 0},
        {"dns:*.lab", 1},     {"dns:x.lab", 0},      {"nist-loa:2", 1},  {"nist-loa:1", 0},
        {"kobl:any-user", 0}, {"kobl:auth-user", 0}, {"https://h/l", 1}, {"", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TOLVkoblUserHasAURI(user.get(), c.auri), c.held) << c.auri;
        // The same question with the arguments swapped must give the same answer: a DN list has
        // the user exactly when its URL is among the user's AURIs.
        EXPECT_EQ(TOLVkoblDNlistHasUser(c.auri, user.get()), c.held) << c.auri;
    }
    EXPECT_EQ(TOLVkoblUserHasAURI(user.get(), nullptr), 0);
    EXPECT_EQ(TOLVkoblUserHasAURI(nullptr, "dn:/CN=a"), 0);
    EXPECT_EQ(TOLVkoblDNlistHasUser("https://h/l", nullptr), 0);
    TOLVkoblUser empty{nullptr, nullptr};
    // An empty AURI is not held by default. The table asks the same of a list with a null item,
    // which must not count as an empty string.
    EXPECT_EQ(TOLVkoblUserHasAURI(&empty, ""), 0);
}

} // namespace
