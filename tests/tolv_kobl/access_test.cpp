// SPDX-License-Identifier: Apache-2.0
// Access decisions on small ACLs, their explanations, and a randomized
// cross-check of both sums and of every entry's verdict against a direct
// reading of their rules over a small credential alphabet.
#include "tolv_kobl/auri_index.h"
#include "tolv_kobl/kobl_internal.h"

#include "support/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char *kNoAuri = nullptr; // a credential whose value could not be set

// One ACL entry as plain data, from which the real records are built and which the model reads
// directly. An empty `creds` makes an entry that names nobody, and a kNoAuri element is allowed.
// The strings are only pointed at, so they must outlive the description: literals do, and so do
// strings with static storage.
struct EntryDesc {
    std::vector<const char *> creds;
    TOLVkoblPerm allowed;
    TOLVkoblPerm denied;
};

using tolv_test::Acl;
using tolv_test::cred_of;
using tolv_test::User;
using tolv_test::user_of;

// Builds the records in the order of the descriptions. The checks depend on that order, since
// verdict number i is compared with the i-th entry of the list and, in the random rounds, with
// description i.
Acl acl_of(const std::vector<EntryDesc> &entries) {
    Acl acl(TOLVkoblAclNew());
    for (const EntryDesc &desc : entries) {
        TOLVkoblEntry *e = TOLVkoblEntryNew();
        for (const char *auri : desc.creds)
            TOLVkoblEntryAddCred(e, cred_of(auri));
        e->allowed = desc.allowed;
        e->denied = desc.denied;
        TOLVkoblAclAddEntry(acl.get(), e);
    }
    return acl;
}

// The five bits together make 31, so a case that writes 31 allows or denies all of them, while 32
// and 64 lie outside the five.
constexpr TOLVkoblPerm R = TOLV_PERM_READ, X = TOLV_PERM_EXEC, L = TOLV_PERM_LIST,
                       W = TOLV_PERM_WRITE, A = TOLV_PERM_ADMIN;
constexpr const char *kMe = "dn:/C=XY/CN=Me";
constexpr const char *kOther = "dn:/C=XY/CN=Other";

// One ordinary decision. `granted` is the exact permission set expected, compared for equality, so
// a bit too many fails as well as one missing. `what` labels the failure output.
struct DecisionCase {
    const char *what;
    std::vector<EntryDesc> acl;
    std::vector<const char *> user; // empty: null user
    TOLVkoblPerm granted;
};

// An entry applies when the user holds each of its credentials, and denials from applying entries
// are taken away at the end, wherever they stand. In the case with 64 | W, both credentials are
// any-user, so the entry is for everyone and loses W, leaving 64. Adding the user's own DN to such
// an entry makes it specific, and W is then granted.
const DecisionCase kDecisions[] = {
    {"empty ACL", {}, {kMe}, 0},
    {"entry without credentials withholds write and admin", {{{}, R | W | A, 0}}, {kMe}, R},
    {"entry without credentials, null user", {{{}, R | W | A, 0}}, {}, R},
    {"any-user withholds write and admin", {{{"kobl:any-user"}, 31, 0}}, {"fqan:/vo"}, R | X | L},
    {"bits outside the five pass through",
     {{{"kobl:any-user", "kobl:any-user"}, 64 | W, 0}},
     {kMe},
     64},
    {"any-user with the user's DN grants write", {{{"kobl:any-user", kMe}, W, 0}}, {kMe}, W},
    {"auth-user grants admin", {{{"kobl:auth-user"}, A, 0}}, {"fqan:/vo", kMe}, A},
    {"auth-user without DN", {{{"kobl:auth-user"}, A, 0}}, {"fqan:/vo"}, 0},
    {"deny after grant", {{{kMe}, R | W, 0}, {{"kobl:any-user"}, 0, W}}, {kMe}, R},
    {"deny before grant", {{{"kobl:any-user"}, 0, W}, {{kMe}, R | W, 0}}, {kMe}, R},
    {"deny by entry without credentials", {{{}, 0, R}, {{kMe}, R | L, 0}}, {kMe}, L},
    {"deny for an attribute not held", {{{kMe}, R | A, 0}, {{"fqan:/vo"}, 0, A}}, {kMe}, R | A},
    {"entry not wholly held counts for nothing",
     {{{kMe, "fqan:/vo"}, R | W, 0}, {{kMe, "fqan:/vo"}, 0, L}, {{kMe}, L, 0}},
     {kMe},
     L},
    {"entry wholly held", {{{kMe, "fqan:/vo"}, R | W, 0}}, {"fqan:/vo", kMe}, R | W},
    {"credential without AURI is never held", {{{kMe, kNoAuri}, R, 0}}, {kMe}, 0},
    {"host pattern grants write", {{{"dns:*.lab"}, W, 0}}, {kMe, "dns:h.lab"}, W},
    {"denied and allowed by one entry", {{{kMe}, R | L, L}}, {kMe}, R},
    {"null user holds only any-user", {{{kMe}, R, 0}, {{"kobl:any-user"}, L | W, 0}}, {}, L},
};

// Every verdict an explanation hands over, copied.
struct Verdicts {
    // The verdict structs are copied, but their `entry` and `missing` pointers still lead into the
    // ACL, which must therefore stay alive while the verdicts are examined.
    std::vector<TOLVkoblEntryVerdict> seen;
    // Static, so that it can be handed over as a plain function pointer. `arg` must be the
    // Verdicts object that explain() passes along with it.
    static void collect(const TOLVkoblEntryVerdict *v, void *arg) {
        static_cast<Verdicts *>(arg)->seen.push_back(*v);
    }
};

// Gives both answers of one call: the verdicts as the return value and the decision through
// `result`, so that callers can check one against the other.
Verdicts explain(const TOLVkoblAcl *acl, const TOLVkoblUser *user, int flags,
                 TOLVkoblPerm &result) {
    Verdicts v;
    result = TOLVkoblAclExplainUser(acl, user, flags, &Verdicts::collect, &v);
    return v;
}

// The verdicts must account for the result exactly, one per entry in order.
void expect_verdicts_add_up(const TOLVkoblAcl *acl, const Verdicts &v, TOLVkoblPerm result,
                            const char *what) {
    // Both sums are rebuilt from the verdicts alone, without looking at the permissions in the
    // entries.
    TOLVkoblPerm granted = 0, refused = 0;
    const TOLVkoblEntry *e = acl != nullptr ? acl->entries : nullptr;
    // Walks the verdicts and the entry list in step. If there are more verdicts than entries, `e`
    // stays null and the comparison below fails instead of following a null pointer.
    for (std::size_t i = 0; i < v.seen.size(); ++i, e = e != nullptr ? e->next : nullptr) {
        const TOLVkoblEntryVerdict &x = v.seen[i];
        EXPECT_EQ(x.entry, e) << what << " entry " << i;
        EXPECT_EQ(x.index, static_cast<int>(i)) << what;
        // An entry that did not apply may contribute neither grants nor denials.
        if (!x.applied) {
            EXPECT_EQ(x.granted | x.refused, 0) << what << " entry " << i;
        }
        // The implication runs one way only. An entry passed over by the exclusive decision has
        // not applied either, yet has no missing credential to name.
        if (x.missing != nullptr) {
            EXPECT_FALSE(x.applied) << what << " entry " << i;
        }
        granted |= x.granted;
        refused |= x.refused;
    }
    // Fewer verdicts than entries leave `e` on the first entry that was not explained.
    EXPECT_EQ(e, nullptr) << what << ": not every entry was explained";
    // Denials come off after everything is added up. For a grant of R | W = 9 and a refusal of W =
    // 8 from another entry, 1 remains, in either order.
    EXPECT_EQ(granted & ~refused, result) << what;
}

// Each case is decided three ways that must agree: the plain decision, the explained one, and the
// explained one without a callback.
TEST(AclTestUser, SmallAcls) {
    for (const DecisionCase &c : kDecisions) {
        Acl acl = acl_of(c.acl);
        User user = user_of(c.user);
        EXPECT_EQ(TOLVkoblAclTestUser(acl.get(), user.get()), c.granted) << c.what;
        TOLVkoblPerm explained;
        Verdicts v = explain(acl.get(), user.get(), 0, explained);
        EXPECT_EQ(explained, c.granted) << c.what;
        expect_verdicts_add_up(acl.get(), v, explained, c.what);
        // A null callback is allowed and gives the decision alone.
        EXPECT_EQ(TOLVkoblAclExplainUser(acl.get(), user.get(), 0, nullptr, nullptr), c.granted)
            << c.what;
    }
    // Without an ACL nothing is granted, whether or not there is a user.
    User user = user_of({kMe});
    EXPECT_EQ(TOLVkoblAclTestUser(nullptr, user.get()), 0);
    EXPECT_EQ(TOLVkoblAclTestUser(nullptr, nullptr), 0);
}

// The same shape as DecisionCase for the exclusive sum. An empty `user` again means a null user.
struct ExclCase {
    const char *what;
    std::vector<EntryDesc> acl;
    std::vector<const char *> user;
    TOLVkoblPerm result;
};

// Each entry denies a bit that another one allows, so a sum that wrongly honoured denials would
// show. With kMe held, the first and last entries are passed over and the middle two give R | W,
// although the second denies W.
const std::vector<EntryDesc> kFourEntries = {
    {{kMe}, A, R},
    {{"kobl:any-user"}, R, W},
    {{kOther}, W, A},
    {{}, L, R},
};

// An entry is passed over when it has no credentials or when all of them are DNs the user holds. A
// held credential of another kind is enough to make the entry count, as with kMe and fqan:/vo
// giving X. A credential that is not held does the same, as with one of two DNs.
const ExclCase kExcl[] = {
    {"own DN and no credentials passed over", kFourEntries, {kMe}, R | W},
    {"null user: own DN counts", kFourEntries, {}, R | W | A},
    {"both DNs held", {{{kMe, kOther}, R, 0}}, {kMe, kOther}, 0},
    {"one of two DNs held", {{{kMe, kOther}, R, 0}}, {kMe}, R},
    {"DN then a non-DN credential", {{{kMe, "fqan:/vo"}, X, 0}}, {kMe, "fqan:/vo"}, X},
    {"credential without AURI counts", {{{kNoAuri}, L, 0}}, {kMe}, L},
    {"write and admin are not withheld", {{{"kobl:any-user"}, 31, 31}}, {kMe}, 31},
    {"DN matched case-sensitively", {{{"dn:/C=XY/CN=me"}, R, 0}}, {kMe}, R},
};

// The exclusive sum is checked like the ordinary decision, and its verdicts must in addition stay
// free of denials and missing credentials.
TEST(AclTestexclUser, SumsEveryOtherEntry) {
    for (const ExclCase &c : kExcl) {
        Acl acl = acl_of(c.acl);
        User user = user_of(c.user);
        EXPECT_EQ(TOLVkoblAclTestexclUser(acl.get(), user.get()), c.result) << c.what;
        TOLVkoblPerm explained;
        Verdicts v = explain(acl.get(), user.get(), TOLV_DECIDE_EXCLUSIVE, explained);
        EXPECT_EQ(explained, c.result) << c.what;
        expect_verdicts_add_up(acl.get(), v, explained, c.what);
        // This decision ignores denials and does not depend on what the user lacks, so neither may
        // be reported.
        for (const TOLVkoblEntryVerdict &x : v.seen) {
            EXPECT_EQ(x.refused, 0) << c.what;
            EXPECT_EQ(x.missing, nullptr) << c.what;
        }
    }
    EXPECT_EQ(TOLVkoblAclTestexclUser(nullptr, nullptr), 0);
}

TEST(AclExplainUser, EachEntrySaysWhatItDid) {
    // The first entry lacks two credentials, so the test can tell which of them is reported. The
    // third refuses the list permission that the second grants.
    Acl acl = acl_of({
        {{kMe, "fqan:/vo", kOther}, R | W, 0}, // lacks the VO first
        {{"kobl:any-user"}, R | L | W | A, 0}, // for everyone: write and admin withheld
        {{kMe}, W, L},                         // applies, refuses list
        {{}, X, 0},                            // no credentials: applies to all
    });
    User user = user_of({kMe});
    TOLVkoblPerm result;
    Verdicts v = explain(acl.get(), user.get(), 0, result);
    // The second entry gives R | L, the third W and the fourth X. The refusal of L by the third
    // then leaves R | W | X.
    EXPECT_EQ(result, R | W | X);
    ASSERT_EQ(v.seen.size(), 4u);
    // The verdicts point at the ACL's own records, so the missing credential is compared by
    // address and not by its text.
    const TOLVkoblEntry *first = acl->entries;
    EXPECT_FALSE(v.seen[0].applied);
    ASSERT_NE(v.seen[0].missing, nullptr);
    EXPECT_EQ(v.seen[0].missing, first->creds->next); // the first lacked, not the last
    EXPECT_EQ(v.seen[0].granted, 0);
    EXPECT_TRUE(v.seen[1].applied);
    EXPECT_EQ(v.seen[1].missing, nullptr);
    EXPECT_EQ(v.seen[1].granted, R | L);
    EXPECT_TRUE(v.seen[2].applied);
    EXPECT_EQ(v.seen[2].granted, W);
    EXPECT_EQ(v.seen[2].refused, L);
    EXPECT_TRUE(v.seen[3].applied);
    EXPECT_EQ(v.seen[3].granted, X);

    // Exclusive: only the entry naming just the user's own DN is passed over,
    // and the entry without credentials, which names nobody.
    v = explain(acl.get(), user.get(), TOLV_DECIDE_EXCLUSIVE, result);
    EXPECT_EQ(result, R | W | L | A);
    ASSERT_EQ(v.seen.size(), 4u);
    // The first entry counts although the user lacks two of its credentials. The second keeps W
    // and A, which the ordinary decision withheld.
    const int applied[] = {1, 1, 0, 0};
    const TOLVkoblPerm granted[] = {R | W, R | L | W | A, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v.seen[i].applied, applied[i]) << i;
        EXPECT_EQ(v.seen[i].granted, granted[i]) << i;
    }

    // A null ACL calls nothing; unknown flag bits change nothing.
    v = explain(nullptr, user.get(), 0, result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(v.seen.empty());
    EXPECT_EQ(TOLVkoblAclExplainUser(acl.get(), user.get(), 6, nullptr, nullptr), R | W | X);
}

// The rules read directly, on the test's description of the ACL rather than on
// its records, with holding decided by the matching rule alone.
struct Model {
    // Held by value, so a round can cut out single entries or shuffle them without touching an ACL
    // already built from them.
    std::vector<EntryDesc> entries;
};

// Asks the library about a single credential, so the model shares its matching rule but none of
// the logic that combines credentials and entries. The temporary credential is freed here.
bool held(const TOLVkoblUser *user, const char *auri) {
    TOLVkoblCred *c = cred_of(auri);
    bool result = TOLVkoblUserHasCred(user, c) == 1;
    TOLVkoblCredFree(c);
    return result;
}

// Collects the applying entries first, then sums denials and grants separately, which makes the
// result independent of entry order. An entry without credentials passes all_of and so applies to
// any user, including a null one.
TOLVkoblPerm model_test_user(const Model &m, const TOLVkoblUser *user) {
    std::vector<const EntryDesc *> applying;
    for (const EntryDesc &e : m.entries)
        if (std::all_of(e.creds.begin(), e.creds.end(),
                        [&](const char *a) { return held(user, a); }))
            applying.push_back(&e);
    TOLVkoblPerm refused = 0;
    for (const EntryDesc *e : applying)
        refused |= e->denied;
    TOLVkoblPerm granted = 0;
    for (const EntryDesc *e : applying) {
        // Also true for an entry without credentials, which is treated like any-user. The null
        // test must come first, because a std::string may not be made from a null pointer.
        bool for_everyone = std::all_of(e->creds.begin(), e->creds.end(), [](const char *a) {
            return a != nullptr && std::string(a) == "kobl:any-user";
        });
        TOLVkoblPerm allowed = e->allowed;
        if (for_everyone) allowed &= ~(TOLV_PERM_WRITE | TOLV_PERM_ADMIN);
        granted |= allowed;
    }
    // Withheld bits are removed entry by entry, but denials only here, from the whole sum.
    return granted & ~refused;
}

// Adds up what entries allow unless they name only DNs the user holds, and never reads `denied`.
TOLVkoblPerm model_testexcl_user(const Model &m, const TOLVkoblUser *user) {
    TOLVkoblPerm result = 0;
    for (const EntryDesc &e : m.entries) {
        if (e.creds.empty()) continue;
        // The rfind call at position 0 is a prefix test. The colon is part of the prefix, so
        // dns:host is not taken for a DN.
        bool only_held_dns = std::all_of(e.creds.begin(), e.creds.end(), [&](const char *a) {
            return a != nullptr && std::string(a).rfind("dn:", 0) == 0 && held(user, a);
        });
        if (!only_held_dns) result |= e.allowed;
    }
    return result;
}

// Random ACLs of `min_entries` to `max_entries` entries and users of up to
// `max_user` credentials over a small alphabet, against the model; both
// decisions, in the ACL's order and shuffled. Returns how many granted some.
int check_random_acls(std::uint32_t seed, int rounds, int min_entries, int max_entries,
                      int max_user) {
    // Numbered attributes give the large rounds many distinct AURIs.
    static std::vector<std::string> numbered = [] {
        // The vector is static because entries keep c_str() pointers into it. It is filled once
        // and not changed afterwards, so those pointers stay valid across rounds.
        std::vector<std::string> v;
        for (int k = 0; k < 40; ++k)
            v.push_back("fqan:/vo/group" + std::to_string(k));
        return v;
    }();
    // Any-user is listed twice to be drawn twice as often. The length, 10, is repeated where
    // draw() is called and must change with the list.
    const char *acl_alphabet[] = {"kobl:any-user", "kobl:any-user", "kobl:auth-user", kMe,
                                  kOther,          "fqan:/vo",      "dns:h*",         "nist-loa:2",
                                  "https://l/x",   kNoAuri};
    // One of the two hosts begins with the h of the ACL's pattern and the other does not. This
    // list has 8 elements, again repeated at the call to draw().
    const char *user_alphabet[] = {kMe,         kOther,        "fqan:/vo",       "dns:host",
                                   "dns:other", "https://l/x", "kobl:auth-user", "nist-loa:2"};
    std::mt19937 rng(seed);
    // Gives a number from 0 to n - 1, so n must be at least 1.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // In large rounds two more slots stand for a numbered AURI.
    const bool large = max_user > 5;
    // `plain` is the length of `alphabet`. In large rounds the ACL list gives k from 0 to 11, and
    // 10 and 11 are replaced by a numbered AURI before the array is read.
    auto draw = [&](const char *const *alphabet, int plain) {
        const int k = pick(large ? plain + 2 : plain);
        return k >= plain ? numbered[static_cast<std::size_t>(pick(40))].c_str() : alphabet[k];
    };
    int decided_some = 0;
    for (int round = 0; round < rounds; ++round) {
        Model model;
        // Both limits are included: for 12 and 40 this is 12 plus 0 to 28.
        int n_entries = min_entries + pick(max_entries - min_entries + 1);
        for (int i = 0; i < n_entries; ++i) {
            EntryDesc e;
            // From none to three, so about one entry in four applies to everyone.
            int n_creds = pick(4);
            for (int k = 0; k < n_creds; ++k)
                e.creds.push_back(draw(acl_alphabet, 10));
            // Bit 32 stands for the bits outside the five permissions.
            e.allowed = pick(64);
            // Denials are kept to about a quarter of the entries, as they override all grants and
            // would otherwise leave few decisions that grant something.
            e.denied = pick(4) == 0 ? pick(64) : 0;
            model.entries.push_back(e);
        }
        Acl acl = acl_of(model.entries);
        User user;
        // About one round in eight keeps the null user. A user with no credentials is a separate
        // case, reached when n_user is 0.
        if (pick(8) != 0) {
            // Zeroed memory gives a user with an empty credential list, ready for adding to.
            TOLVkoblUser *u = static_cast<TOLVkoblUser *>(std::calloc(1, sizeof(TOLVkoblUser)));
            int n_user = pick(max_user + 1);
            for (int k = 0; k < n_user; ++k) {
                const char *auri = draw(user_alphabet, 8);
                // Levels run from 0 to 3, on both sides of the level 2 that the ACL alphabet asks
                // for.
                TOLVkoblUserAddCred(u, cred_of(auri, pick(4)));
            }
            user.reset(u);
        }
        TOLVkoblPerm expected = model_test_user(model, user.get());
        EXPECT_EQ(TOLVkoblAclTestUser(acl.get(), user.get()), expected) << "round " << round;
        // The decision with the user's AURIs indexed and without.
        EXPECT_EQ(tolv::acl_test_user(acl.get(), user.get(), true), expected) << "round " << round;
        EXPECT_EQ(tolv::acl_test_user(acl.get(), user.get(), false), expected) << "round " << round;
        EXPECT_EQ(TOLVkoblAclTestexclUser(acl.get(), user.get()),
                  model_testexcl_user(model, user.get()))
            << "round " << round;
        // Explained, each entry's verdict is the rule's reading of it alone.
        for (int flags : {0, TOLV_DECIDE_EXCLUSIVE}) {
            TOLVkoblPerm explained;
            Verdicts v = explain(acl.get(), user.get(), flags, explained);
            EXPECT_EQ(explained, flags != 0 ? model_testexcl_user(model, user.get()) : expected);
            EXPECT_EQ(v.seen.size(), model.entries.size());
            // The size check above does not stop the test, so the loop is bounded by the shorter
            // of the two.
            for (std::size_t i = 0; i < std::min(v.seen.size(), model.entries.size()); ++i) {
                // A model of this entry alone gives its own share, before denials by other entries
                // can hide it.
                const Model alone{{model.entries[i]}};
                const TOLVkoblPerm by_rule = flags != 0 ? model_testexcl_user(alone, user.get())
                                                        : model_test_user(alone, user.get());
                const TOLVkoblPerm shown = v.seen[i].granted & ~v.seen[i].refused;
                EXPECT_EQ(shown, by_rule) << "round " << round << " entry " << i;
            }
        }
        if (expected != 0) ++decided_some;

        // Denials override grants in any order of the entries.
        std::shuffle(model.entries.begin(), model.entries.end(), rng);
        Acl shuffled = acl_of(model.entries);
        EXPECT_EQ(TOLVkoblAclTestUser(shuffled.get(), user.get()), expected) << "round " << round;
        // Stops at the first failing round, so that one fault does not repeat its message
        // thousands of times.
        if (::testing::Test::HasFailure()) break;
    }
    return decided_some;
}

// With at most 4 credentials per user the rounds count as small, so only the plain alphabets are
// drawn from.
TEST(AclTestUser, AgreesWithTheRuleOnRandomAcls) {
    // The alphabet must make the decisions interesting, not all empty.
    EXPECT_GT(check_random_acls(20240611, 5000, 0, 5, 4), 1000);
}

// The limit of 70 credentials switches the numbered AURIs on, without which such long lists would
// mostly repeat the same few values.
TEST(AclTestUser, AgreesWithTheRuleOnLargeAclsAndUsers) {
    // Past the size from which the user's AURIs are indexed, with users of
    // up to 70 credentials, more than the index takes.
    EXPECT_GT(check_random_acls(20261221, 1500, 12, 40, 70), 100);
}

} // namespace
