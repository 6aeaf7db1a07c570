// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the matching rule, the two permission sums and their
// explanations, on users and ACLs built from the input, against the rules
// written out plainly.
#include "fuzz_support.h"

#include "tolv_kobl/kobl_internal.h"

#include <cctype>
#include <climits>
#include <fnmatch.h>
#include <vector>

namespace {

// Reads a user and an ACL from the input, keeps them as plain structs, and builds the library's
// own user and ACL from the same values. Simple loops over the structs work out each match and
// each sum, and the library's answers must equal them. Explained decisions are checked twice:
// entry by entry in a callback, and as a total once the call returns.
struct Cred {
    bool has_auri;
    std::string auri;
    int nist_loa;
};
struct Entry {
    std::vector<Cred> creds;
    int allowed, denied;
};

// An absent AURI begins with nothing, and one shorter than the prefix compares unequal.
bool begins(const Cred &c, const char *prefix) {
    return c.has_auri && c.auri.compare(0, std::strlen(prefix), prefix) == 0;
}

// "%d" after "nist-loa:", saturating where the digits leave int's range.
bool level_of(const std::string &text, int &level) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // At least one digit is needed: "" and "x" fail and leave level unset, while "1x" gives 1
    // because reading stops at the first other character.
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    long long v = 0;
    // Digits past the limit are still consumed but no longer added. The last multiplication starts
    // from at most 2147483648, so v stays far inside long long and is still beyond int's range for
    // the clamp below.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (text[i] - '0');
    if (negative) v = -v;
    level = static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
    return true;
}

// The order of the tests matters: "kobl:any-user" holds even for a null user, and a null or empty
// user then fails all the rest.
bool plain_has(const std::vector<Cred> *user, const Cred &want) {
    if (!want.has_auri) return false;
    const std::string &p = want.auri;
    if (p == "kobl:any-user") return true;
    if (user == nullptr || user->empty()) return false;
    if (p.compare(0, 4, "dns:") == 0) {
        // The first "dns:" credential of the user decides alone; later ones are not tried. The
        // wanted AURI is the pattern, so "dns:NODE*" matches a held "dns:node7.lab", case ignored.
        for (const Cred &c : *user)
            if (begins(c, "dns:")) return fnmatch(p.c_str(), c.auri.c_str(), FNM_CASEFOLD) == 0;
        return false;
    }
    if (p == "kobl:auth-user") {
        for (const Cred &c : *user)
            if (begins(c, "dn:")) return true;
        return false;
    }
    int level;
    // The level comes from the AURI's text, not from want.nist_loa. Text without a number, as in
    // "nist-loa:x", falls through to the exact comparison at the end.
    if (p.compare(0, 9, "nist-loa:") == 0 && level_of(p.substr(9), level)) {
        for (const Cred &c : *user)
            if (begins(c, "dn:") && c.nist_loa >= level) return true;
        return false;
    }
    for (const Cred &c : *user)
        if (c.has_auri && c.auri == p) return true;
    return false;
}

int plain_test(const std::vector<Entry> &acl, const std::vector<Cred> *user) {
    int granted = 0, refused = 0;
    for (const Entry &e : acl) {
        // Both start true, so an entry without credentials applies to any user and counts as one
        // for everyone.
        bool applies = true, everyone = true;
        for (const Cred &c : e.creds) {
            applies = applies && plain_has(user, c);
            everyone = everyone && c.has_auri && c.auri == "kobl:any-user";
        }
        if (!applies) continue;
        refused |= e.denied;
        // An entry for everyone loses bits 8 and 16 of what it allows: 31 becomes 7. What it
        // denies is kept whole.
        granted |= everyone ? e.allowed & ~24 : e.allowed;
    }
    // Refusals are taken off only after all entries are summed, so the order of entries does not
    // change the result.
    return granted & ~refused;
}

// Adds an entry's allowed bits once if at least one of its credentials is not a "dn:" or is not
// held by the user. An entry without credentials adds nothing, and denied bits play no part.
int plain_testexcl(const std::vector<Entry> &acl, const std::vector<Cred> *user) {
    int sum = 0;
    for (const Entry &e : acl)
        for (const Cred &c : e.creds)
            if (!begins(c, "dn:") || !plain_has(user, c)) {
                sum |= e.allowed;
                break;
            }
    return sum;
}

// Checks each verdict of an explained decision against the rule applied to
// its entry alone, and sums what the verdicts say.
struct Explained {
    const std::vector<Entry> *acl;
    const std::vector<Cred> *user;
    std::size_t seen;
    int granted, refused;
    bool exclusive;

    static void check_entry(const TOLVkoblEntryVerdict *v, void *arg) {
        auto *ex = static_cast<Explained *>(arg);
        // Comes before the indexing below, which needs seen to be within the ACL.
        FUZZ_CHECK(v->index == static_cast<int>(ex->seen) && ex->seen < ex->acl->size(),
                   "verdict %d out of order", v->index);
        const std::vector<Entry> alone{(*ex->acl)[ex->seen]};
        const int by_rule =
            ex->exclusive ? plain_testexcl(alone, ex->user) : plain_test(alone, ex->user);
        FUZZ_CHECK((v->granted & ~v->refused) == by_rule, "entry %d shows %d, rule gives %d",
                   v->index, v->granted & ~v->refused, by_rule);
        // An entry that did not apply must show no bits at all, since the difference checked above
        // could be 0 even with refused bits set.
        FUZZ_CHECK(v->applied || (v->granted == 0 && v->refused == 0), "entry %d not applied",
                   v->index);
        if (v->missing != nullptr) {
            const Cred m{v->missing->auri != nullptr,
                         v->missing->auri != nullptr ? v->missing->auri : "", v->missing->nist_loa};
            FUZZ_CHECK(!v->applied && !plain_has(ex->user, m), "entry %d: missing is held",
                       v->index);
        } else {
            // In exclusive mode an entry may go unapplied with no missing credential to name, so
            // only the ordinary decision is held to this.
            FUZZ_CHECK(ex->exclusive || v->applied, "entry %d lacks nothing yet did not apply",
                       v->index);
        }
        ex->granted |= v->granted;
        ex->refused |= v->refused;
        ++ex->seen;
    }
};

// AURIs the rule treats specially, and near misses of them.
const char *const kPool[] = {
    "kobl:any-user", "kobl:auth-user", "kobl:any-user ",
    "dn:/CN=a",      "dn:/cn=a",       "dn:/CN=b",
    "dn:",           "fqan:/vo",       "fqan:/vo/x",
    "dns:node7.lab", "dns:NODE*",      "dns:*.lab",
    "dns:[a-n]*",    "dns:a\\*",       "dns:",
    "dns:?",         "nist-loa:2",     "nist-loa: 3",
    "nist-loa:-1",   "nist-loa:1x",    "nist-loa:",
    "nist-loa:x",    "nist-loa:+0",    "https://l/x",
    "http://l/y",
};

Cred make_cred(tolv_fuzz::Bytes &in) {
    uint8_t pick = in.byte();
    // The remainder keeps the sign, so levels run from -5 to 5 and fall on both sides of those in
    // the pool.
    Cred c{true, "", static_cast<int8_t>(in.byte()) % 6};
    constexpr std::size_t kPoolSize = sizeof kPool / sizeof kPool[0];
    // With 25 strings in the pool, picks 0 to 199 take one of them, each equally often; 200 to 249
    // take text from the input, and 250 to 255 leave the AURI null.
    if (pick < 8 * kPoolSize)
        c.auri = kPool[pick % kPoolSize];
    else if (pick < 250)
        c.auri = in.cstr(24);
    else
        c.has_auri = false;
    return c;
}

TOLVkoblCred *to_cred(const Cred &c) {
    TOLVkoblCred *cred = TOLVkoblCredCreate("", nullptr);
    if (cred == nullptr) std::abort();
    // The AURI is replaced by hand so that the credential carries exactly the model's value, null
    // included.
    std::free(cred->auri);
    cred->auri = c.has_auri ? tolv_fuzz::dup(c.auri) : nullptr;
    cred->nist_loa = c.nist_loa;
    return cred;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    tolv_fuzz::Bytes in(data, size);
    uint8_t shape = in.byte();
    std::vector<Cred> user;
    // One byte sets the whole shape: 0x99 is 153, which gives 3 user credentials (153 % 6), 1
    // entry (19 % 6) and, by its top bit, a null user. The credentials are read from the input
    // even then.
    for (int i = shape % 6; i > 0; --i)
        user.push_back(make_cred(in));
    bool null_user = (shape & 0x80) != 0;
    std::vector<Entry> acl;
    for (int i = (shape >> 3) % 6; i > 0; --i) {
        Entry e{{}, 0, 0};
        for (int k = in.byte() % 4; k > 0; --k)
            e.creds.push_back(make_cred(in));
        // Sign-extended, so 0xFF allows -1, every bit of the int; the denied bits stay within 0 to
        // 63.
        e.allowed = static_cast<int8_t>(in.byte());
        e.denied = in.byte() & 0x3F;
        acl.push_back(e);
    }

    TOLVkoblUser *u = nullptr;
    for (const Cred &c : user) {
        if (null_user) break;
        if (u == nullptr)
            u = TOLVkoblUserNew(to_cred(c));
        else
            FUZZ_CHECK(TOLVkoblUserAddCred(u, to_cred(c)) == 1, "add refused");
    }
    // A user made from a credential and then left without any is a user with
    // an empty list, which differs from no user only for the sums.
    if (!null_user && u == nullptr) {
        u = TOLVkoblUserNew(to_cred(Cred{true, "x", 0}));
        tolv::free_cred_list(u->creds);
        // Cleared because the list was just freed and the user is still read and freed later.
        u->creds = nullptr;
    }
    const std::vector<Cred> *model = null_user ? nullptr : &user;

    TOLVkoblAcl *a = TOLVkoblAclNew();
    for (const Entry &e : acl) {
        TOLVkoblEntry *entry = TOLVkoblEntryNew();
        for (const Cred &c : e.creds)
            TOLVkoblEntryAddCred(entry, to_cred(c));
        TOLVkoblEntryAllowPerm(entry, e.allowed);
        TOLVkoblEntryDenyPerm(entry, e.denied);
        TOLVkoblAclAddEntry(a, entry);
        // Every credential alone against the user.
        for (const TOLVkoblCred *c = entry->creds; c != nullptr; c = c->next) {
            Cred m{c->auri != nullptr, c->auri ? c->auri : "", c->nist_loa};
            FUZZ_CHECK(TOLVkoblUserHasCred(u, c) == (plain_has(model, m) ? 1 : 0),
                       "match of '%s' disagrees", m.auri.c_str());
        }
    }
    int got = TOLVkoblAclTestUser(a, u), want = plain_test(acl, model);
    FUZZ_CHECK(got == want, "granted %d, want %d", got, want);
    Explained ex{&acl, model, 0, 0, 0, false};
    got = TOLVkoblAclExplainUser(a, u, 0, &Explained::check_entry, &ex);
    // The count of verdicts is needed too: the callback checks their order but cannot notice that
    // the last ones never came.
    FUZZ_CHECK(got == want && (ex.granted & ~ex.refused) == want && ex.seen == acl.size(),
               "explained %d from %zu entries, want %d", got, ex.seen, want);
    got = TOLVkoblAclTestexclUser(a, u);
    want = plain_testexcl(acl, model);
    FUZZ_CHECK(got == want, "others' sum %d, want %d", got, want);
    // Started afresh because seen has to count from 0 again and the earlier sums must not carry
    // over.
    ex = Explained{&acl, model, 0, 0, 0, true};
    got = TOLVkoblAclExplainUser(a, u, TOLV_DECIDE_EXCLUSIVE, &Explained::check_entry, &ex);
    FUZZ_CHECK(got == want && ex.granted == want && ex.refused == 0 && ex.seen == acl.size(),
               "explained others' sum %d, want %d", got, want);
    FUZZ_CHECK(TOLVkoblAclTestUser(nullptr, u) == 0, "null ACL grants");
    TOLVkoblAclFree(a);
    TOLVkoblUserFree(u);
    return 0;
}
