// SPDX-License-Identifier: Apache-2.0
// Principals of an ACL decided by the library: each is made into a user
// holding exactly its credentials (a DN of its own where only a DN could
// carry them, in no DN list), so the request rule, deny-overrides and what an
// entry for everyone may not grant are the library's, never restated here.
#include "acl_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace cli {

namespace {

constexpr const char *kSystemLists = "/etc/grid-security/dn-lists";
// A DN no ACL names and no DN list holds (the library's walk passes over a
// name with a line feed): it stands for "some DN" where a principal needs one.
constexpr const char *kSomeDn = "dn:\n(some authenticated user)";

bool starts_with(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix is safe here, because substr stops at its end and the
    // comparison is then false.
    return text.substr(0, prefix.size()) == prefix;
}

bool is_list_url(std::string_view auri) {
    return starts_with(auri, "http://") || starts_with(auri, "https://");
}

// Only a single credential is looked at by its prefix. "dns:" cannot be taken for "dn:", since its
// third character is "s", so the order of those two checks does not matter.
std::string kind_of(const std::vector<std::string> &auris) {
    if (auris.empty()) return "everyone";
    if (auris.size() > 1) return "several";
    const std::string &a = auris[0];
    if (a == "kobl:auth-user") return "authenticated";
    if (starts_with(a, "dn:")) return "dn";
    if (starts_with(a, "fqan:")) return "fqan";
    if (starts_with(a, "nist-loa:")) return "level";
    if (starts_with(a, "dns:")) return "host";
    if (is_list_url(a)) return "dn-list";
    return "other";
}

// The first credential creates the user and later ones are added to it, so the order of calls
// decides which one heads the list; make_holder and lists_of both give the DN first. False means a
// null credential or a failed library call.
bool give(UserPtr &user, TOLVkoblCred *cred) {
    if (cred == nullptr) return false;
    if (user == nullptr) {
        user.reset(TOLVkoblUserNew(cred));
        // No user took the credential, so it is freed here.
        if (user == nullptr) TOLVkoblCredFree(cred);
        return user != nullptr;
    }
    return TOLVkoblUserAddCred(user.get(), cred) == 1;
}

// A null `user` with `made` still true is a valid result: nobody in particular, holding nothing.
// The two flags keep a failed allocation apart from an unfinished DN-list walk, which decide_into
// reports in different words.
struct Holder {
    UserPtr user;
    bool made = true;
    bool lists_read = true;
};

// A user holding exactly `auris`: its DN first (or one standing for any DN
// where a level, a DN list or "authenticated" needs one), at the highest
// level named, then the rest; a real DN gains its DN lists as a server's does.
Holder make_holder(const std::vector<std::string> &auris, MemberCache &lists) {
    Holder h;
    int level = 0;
    bool needs_dn = false;
    std::vector<std::string> dns, others;
    for (const std::string &a : auris) {
        // Everyone holds this one, so it adds nothing to the user.
        if (a == "kobl:any-user") continue;
        if (starts_with(a, "dn:")) {
            dns.push_back(a);
        } else if (starts_with(a, "nist-loa:")) {
            // The prefix is 9 characters long, so "nist-loa:3" yields 3. With levels 2 and 3 both
            // named, 3 is kept.
            level = std::max(level, std::atoi(a.c_str() + 9));
            needs_dn = true;
        } else if (a == "kobl:auth-user" || is_list_url(a)) {
            needs_dn = true;
            // A list URL is also a credential to hold, whereas "authenticated" asks for no more
            // than the DN.
            if (a != "kobl:auth-user") others.push_back(a);
        } else {
            others.push_back(a);
        }
    }
    const bool real_dn = !dns.empty();
    if (!real_dn && needs_dn) dns.push_back(kSomeDn);
    for (const std::string &a : dns) {
        TOLVkoblCred *c = TOLVkoblCredCreate(a.c_str(), nullptr);
        // The level is carried by the DN credentials and not held as a credential of its own,
        // which is why a level needs a DN.
        if (c != nullptr) c->nist_loa = level;
        if (!give(h.user, c)) h.made = false;
    }
    if (real_dn) {
        const std::optional<std::vector<std::string>> &found = lists.lists_of(dns[0]);
        h.lists_read = found.has_value();
        // Lists found by the walk join the other credentials, so an entry naming such a list also
        // applies to this DN.
        if (found) others.insert(others.end(), found->begin(), found->end());
    }
    for (const std::string &a : others)
        if (!give(h.user, TOLVkoblCredCreate(a.c_str(), nullptr))) h.made = false;
    return h;
}

struct Decision {
    TOLVkoblPerm granted = 0;
    TOLVkoblPerm refused = 0;
    std::vector<int> entries;
};

// Called by the library for the verdicts on the entries; `arg` must be the Decision passed with
// it. Entries that do not apply are left out before anything is recorded, and the index from 0
// becomes a number from 1, so index 2 is reported as entry 3.
void hear(const TOLVkoblEntryVerdict *v, void *arg) {
    auto *d = static_cast<Decision *>(arg);
    if (!v->applied) return;
    d->entries.push_back(v->index + 1);
    d->refused |= v->refused;
}

// Keeps the line of each "entry" note and passes over other findings. view_acl pairs lines with
// entries by position, so the order of arrival must be kept.
void collect_line(const TOLVlintFinding *f, void *arg) {
    if (f->severity == TOLV_LINT_NOTE && std::strcmp(f->code, "entry") == 0)
        static_cast<std::vector<int> *>(arg)->push_back(f->line);
}

// Lets the library turn a slash-form DN into its AURI, so that the text can be compared with the
// AURIs in the entries. The string is copied out before the credential is freed.
std::optional<std::string> dn_auri(const std::string &slash) {
    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    std::optional<std::string> out;
    if (cred != nullptr && TOLVkoblCredAddValue(cred, "dn", slash.c_str()) == 1) out = cred->auri;
    TOLVkoblCredFree(cred);
    return out;
}

// Fills in either the decision or `unknown`. On failure it returns before `granted` is set, so an
// unset value means "cannot tell" and stays distinct from 0, which means nothing is granted.
void decide_into(PrincipalView &pv, const TOLVkoblAcl *acl, MemberCache &lists) {
    Holder h;
    // The kind decides here, not the AURIs: for "everyone" no user is made and the library is
    // asked about a null one.
    if (pv.kind != "everyone") h = make_holder(pv.auris, lists);
    if (!h.made) {
        pv.unknown = "memory ran out";
        return;
    }
    if (!h.lists_read) {
        pv.unknown = "the DN lists could not all be read, so a server denies this DN";
        return;
    }
    Decision d;
    pv.granted = TOLVkoblAclExplainUser(acl, h.user.get(), 0, hear, &d);
    // Read only after the call above, during which `hear` fills in the Decision.
    pv.refused = d.refused;
    pv.entries = d.entries;
}

} // namespace

std::string cred_words(const TOLVkoblCred *cred) {
    if (cred == nullptr || cred->auri == nullptr) return "a credential without AURI (nobody)";
    if (cred->auri[0] == '\0') return "an empty credential (nobody)";
    // The library hands over an allocated string, copied and then released with free.
    char *words = TOLVkoblCredWords(cred);
    if (words == nullptr) return cred->auri; // memory ran out: the AURI itself
    std::string out = words;
    std::free(words);
    return out;
}

// Names follow the order of kPermBits, whatever the mask. Bits outside that table are dropped, and
// 0 gives an empty list.
std::vector<std::string> perm_list(TOLVkoblPerm perm) {
    std::vector<std::string> out;
    for (TOLVkoblPerm bit : kPermBits)
        if ((perm & bit) != 0) out.push_back(perm_names(bit));
    return out;
}

std::string dn_list_path(const Parsed &p) {
    if (std::optional<std::string> given = p.value("--dn-lists")) return *given;
    // A variable that is set but empty still counts as given, so the system directory is used only
    // when it is not set at all.
    if (const char *env = std::getenv("TOLV_DN_LISTS"); env != nullptr) return env;
    return kSystemLists;
}

std::vector<int> entry_lines(const std::string &file) {
    std::vector<int> lines;
    TOLVkoblAclLint(file.c_str(), nullptr, TOLV_LINT_ENTRIES, collect_line, &lines);
    return lines;
}

// Failures are stored as well, so a list that could not be read is not tried again. The returned
// reference stays valid while the cache lives, because a std::map does not move its elements when
// others are added.
const Members &MemberCache::of(const std::string &url) {
    auto it = lists_.find(url);
    if (it != lists_.end()) return it->second;
    Members m;
    std::string why;
    if (std::optional<std::vector<std::string>> dns = dn_list_members(url, searchpath_, why)) {
        m.dns = *dns;
        // A missing list is a successful read with no members, and `why` tells it from a list
        // whose file is there but empty.
        m.missing = why == "missing";
    } else {
        m.unreadable = why;
    }
    return lists_.emplace(url, std::move(m)).first->second;
}

// Room for every list file and directory a report meets.
MemberCache::MemberCache(std::string searchpath)
    : searchpath_(std::move(searchpath)), walks_(TOLVkoblDNlistCacheNew(100000)) {}

MemberCache::~MemberCache() {
    TOLVkoblDNlistCacheFree(walks_);
}

const std::optional<std::vector<std::string>> &MemberCache::lists_of(const std::string &auri) {
    auto it = dns_.find(auri);
    if (it != dns_.end()) return it->second;
    std::optional<std::vector<std::string>> found;
    UserPtr user;
    if (give(user, TOLVkoblCredCreate(auri.c_str(), nullptr)) &&
        TOLVkoblDNlistCacheLoad(walks_, user.get(), searchpath_.c_str()) == 1) {
        // Made before the loop, so a DN in no list gets an empty vector, while an unfinished walk
        // leaves nothing.
        found.emplace();
        // The first credential is the DN itself; those after it were added by the walk.
        for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next)
            found->push_back(c->auri);
    }
    return dns_.emplace(auri, std::move(found)).first->second;
}

// Runs the same decision as the report and keeps only the grant. `kind` must suit `auris`, since
// "everyone" makes decide_into ignore them.
std::optional<TOLVkoblPerm> granted_to(const std::vector<std::string> &auris,
                                       const std::string &kind, const TOLVkoblAcl *acl,
                                       MemberCache &lists) {
    PrincipalView pv;
    pv.auris = auris;
    pv.kind = kind;
    decide_into(pv, acl, lists);
    return pv.granted;
}

// Works in two passes: the first describes the entries and gathers the distinct sets of
// credentials they name, the second decides each set against the whole ACL.
AclView view_acl(const std::string &file, const TOLVkoblAcl *acl, const std::vector<int> &lines,
                 MemberCache &lists) {
    AclView view;
    view.file = file;
    // Everyone (the empty set) and every authenticated user come first and get a row even when no
    // entry names them.
    std::vector<std::vector<std::string>> sets{{}, {"kobl:auth-user"}};
    int number = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        EntryView ev;
        ev.number = ++number;
        // Entry n takes lines[n - 1]; entries beyond the lines found keep 0.
        if (static_cast<std::size_t>(number) <= lines.size())
            ev.line = lines[static_cast<std::size_t>(number) - 1];
        ev.allowed = e->allowed;
        ev.denied = e->denied;
        std::vector<std::string> auris;
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
            ev.creds.push_back(cred_words(c));
            // A credential without AURI is held by nobody: its entry names
            // no principal.
            if (c->auri == nullptr || c->auri[0] == '\0') {
                // The set becomes a single empty string, a mark that the check after the loop
                // recognises. Clearing it alone would turn the entry into one for everyone.
                auris.clear();
                auris.push_back("");
                break;
            }
            // Leaving this one out makes an entry for any user alone the empty set, which is
            // already in the list.
            if (std::strcmp(c->auri, "kobl:any-user") != 0) auris.push_back(c->auri);
        }
        view.entries.push_back(std::move(ev));
        if (auris.size() == 1 && auris[0].empty()) continue;
        // Sorting and removing repeats makes "b, a" and "a, b, a" the same set, so both entries
        // share one row.
        std::sort(auris.begin(), auris.end());
        auris.erase(std::unique(auris.begin(), auris.end()), auris.end());
        if (std::find(sets.begin(), sets.end(), auris) == sets.end()) sets.push_back(auris);
    }
    // Gathered from all sets before any row is made, because a DN may be named by a later entry
    // than the list that holds it.
    std::set<std::string> direct_dns;
    for (const auto &s : sets)
        if (s.size() == 1 && starts_with(s[0], "dn:")) direct_dns.insert(s[0]);
    for (const auto &s : sets) {
        PrincipalView pv;
        pv.auris = s;
        pv.kind = kind_of(s);
        for (const std::string &a : s) {
            // Borrows the string's buffer just to be put into words, so it must never be freed as
            // a credential or outlive `a`.
            TOLVkoblCred c{const_cast<char *>(a.c_str()), 0, 0, 0, 0, nullptr};
            pv.words += pv.words.empty() ? "" : " and ";
            pv.words += cred_words(&c);
        }
        if (s.empty()) pv.words = "any user";
        decide_into(pv, acl, lists);
        // Both an unset grant and a grant of 0 leave this false.
        pv.broad =
            (pv.kind == "everyone" || pv.kind == "authenticated") && pv.granted && *pv.granted != 0;
        // Held back so that the list's own row goes in first, with its members right after it.
        std::vector<PrincipalView> member_rows;
        if (pv.kind == "dn-list") {
            pv.members = lists.of(s[0]);
            for (const std::string &dn : pv.members->dns) {
                std::optional<std::string> auri = dn_auri(dn);
                // The insert fails for a DN that already has a row, whether an entry names it or
                // an earlier list held it. A DN in two lists is therefore shown once, under the
                // first.
                if (!auri || !direct_dns.insert(*auri).second) continue;
                PrincipalView m;
                m.kind = "member";
                m.auris = {*auri};
                m.words = "dn " + dn;
                m.member_of = s[0];
                decide_into(m, acl, lists);
                member_rows.push_back(std::move(m));
            }
        }
        view.principals.push_back(std::move(pv));
        for (PrincipalView &m : member_rows)
            view.principals.push_back(std::move(m));
    }
    return view;
}

} // namespace cli
