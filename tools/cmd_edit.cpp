// SPDX-License-Identifier: Apache-2.0
// grant, deny and revoke: change the entries for some credentials in an ACL file of the library's
// own language (the one governing PATH, or --file) and save it with the library's safe save, which
// keeps the old file whole on failure and keeps its owner and mode.
#include "commands.h"
#include "dir_lock.h"
#include "dn_input.h"
#include "edit_target.h"
#include "lint_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace cli {

namespace {

constexpr const char *kEditHelp =
    "Usage: tolvanex grant|deny PATH PERM... CREDENTIALS [--dry-run]\n"
    "       tolvanex grant|deny --file F [--create] PERM... CREDENTIALS [--dry-run]\n"
    "       tolvanex revoke PATH|--file F [PERM...] CREDENTIALS [--dry-run]\n"
    "Change the ACL file that governs PATH (or F) in every entry that names\n"
    "exactly CREDENTIALS, adding one when there is none. grant allows PERMs\n"
    "(and stops the entries denying them), deny denies them (and stops the\n"
    "entries allowing them), revoke takes them out of both sets, or removes\n"
    "the entries without PERMs; an entry left with nothing is removed. PERMs\n"
    "are names, alone or comma-separated. Edits of one directory take turns\n"
    "through its lock file .kobl.lock, waiting for it at most TOLV_LOCK_WAIT\n"
    "seconds (10). A symbolic link anywhere on the file's path is followed\n"
    "only when its owner owns what it leads to; the report names the file\n"
    "actually written.\n"
    "\n"
    "Credentials (at least one; an entry needs them all):\n"
    "  --dn DN             a distinguished name: slash, RFC 2253 or one-line form\n"
    "  --dn-form F         the form of --dn: auto (default), slash, rfc2253, oneline\n"
    "  --cert FILE         the subject DN of a PEM or DER certificate\n"
    "  --loa N             a level of assurance of at least N\n"
    "  --fqan FQAN         a VOMS attribute; may be repeated\n"
    "  --dns HOST          a host name\n"
    "  --dn-list URL       membership of the DN list URL\n"
    "  --auri AURI         any credential, by its AURI; may be repeated\n"
    "  --everyone          every user\n"
    "  --authenticated     every user presenting a DN\n"
    "\n"
    "  --file F            edit F instead of the ACL that governs PATH\n"
    "  --create            make F when it does not exist\n"
    "  --dry-run           print the new ACL instead of saving it\n"
    "\n"
    "Only ACLs of the library's own language are edited; convert an XACML\n"
    "policy first (tolvanex convert F --to kobl -o F).\n"
    "\n"
    "Exit status: 0 saved (or printed; also when the report cannot be\n"
    "printed after saving), 2 not changed (no such ACL or entry,\n"
    "or it cannot be loaded or saved), 64 usage error.\n";

constexpr OptionSpec kEditOptions[] = {
    {"--dn", {}, "a distinguished name"},
    TOLV_DN_SOURCE_OPTIONS,
    {"--loa", {}, "a number"},
    {"--fqan", {}, "an attribute", true},
    {"--dns", {}, "a host name"},
    {"--dn-list", {}, "a URL"},
    {"--auri", {}, "an AURI", true},
    {"--everyone"},
    {"--authenticated"},
    {"--file", {}, "a file name"},
    {"--create"},
    {"--dry-run"},
};

enum class Change { grant, deny, revoke };

TOLVkoblCred *typed(const char *type, const char *name, const std::string &value) {
    TOLVkoblCred *cred = TOLVkoblCredNew(type);
    if (cred != nullptr && TOLVkoblCredAddValue(cred, name, value.c_str()) != 1) {
        TOLVkoblCredFree(cred);
        return nullptr;
    }
    return cred;
}

// The credentials the options name, made as the readers make them from the
// typed elements, so an entry written from them reads back the same.
bool make_credentials(const char *cmd, const Parsed &p, const std::optional<std::string> &dn,
                      std::vector<CredPtr> &out) {
    auto add = [&](TOLVkoblCred *cred, const std::string &what) {
        if (cred == nullptr || cred->auri == nullptr || cred->auri[0] == '\0') {
            TOLVkoblCredFree(cred);
            std::fprintf(stderr, "tolvanex %s: cannot make the credential %s\n", cmd, what.c_str());
            return false;
        }
        out.emplace_back(cred);
        return true;
    };
    if (dn && !add(typed("person", "dn", *dn), "--dn " + *dn)) return false;
    if (auto loa = p.value("--loa"); loa && !add(typed("level", "nist-loa", *loa), "--loa " + *loa))
        return false;
    for (const std::string &f : p.values("--fqan"))
        if (!add(typed("voms", "fqan", f), "--fqan " + f)) return false;
    if (auto dns = p.value("--dns"); dns && !add(typed("dns", "hostname", *dns), "--dns " + *dns))
        return false;
    // A list's AURI is its URL as written: the typed url value would encode
    // its ':' and never name the list.
    if (auto url = p.value("--dn-list");
        url && !add(TOLVkoblCredCreate(url->c_str(), nullptr), *url))
        return false;
    for (const std::string &a : p.values("--auri"))
        if (!add(TOLVkoblCredCreate(a.c_str(), nullptr), "--auri " + a)) return false;
    if (p.has("--everyone") && !add(TOLVkoblCredNew("any-user"), "--everyone")) return false;
    if (p.has("--authenticated") && !add(TOLVkoblCredNew("auth-user"), "--authenticated"))
        return false;
    return true;
}

std::vector<std::string> auris_of(const TOLVkoblCred *first) {
    std::vector<std::string> out;
    for (const TOLVkoblCred *c = first; c != nullptr; c = c->next)
        out.push_back(c->auri != nullptr ? c->auri : "");
    std::sort(out.begin(), out.end());
    return out;
}

// The links that point at every entry whose credentials are exactly
// `wanted` (as a set of AURIs), with the entries' numbers.
std::vector<std::pair<TOLVkoblEntry **, int>> find_entries(TOLVkoblAcl *acl,
                                                           const std::vector<std::string> &wanted) {
    std::vector<std::pair<TOLVkoblEntry **, int>> out;
    int number = 0;
    for (TOLVkoblEntry **link = &acl->entries; *link != nullptr; link = &(*link)->next)
        if (++number, auris_of((*link)->creds) == wanted) out.emplace_back(link, number);
    return out;
}

// The language the library reads `file` in, as its lint notes at the root
// ("kobl" or "xacml"), or "" when it cannot tell. Only the library's own
// language is edited.
std::string language_of(const std::string &file) {
    std::string language;
    auto hear = [](const TOLVlintFinding *finding, void *arg) {
        auto &seen = *static_cast<std::string *>(arg);
        if (!seen.empty() || finding->severity != TOLV_LINT_NOTE || finding->code == nullptr)
            return;
        if (std::strcmp(finding->code, "kobl") == 0 || std::strcmp(finding->code, "xacml") == 0)
            seen = finding->code;
    };
    if (TOLVkoblAclLint(file.c_str(), nullptr, TOLV_LINT_ENTRIES, hear, &language) < 0) return "";
    return language;
}

// What one edit asks for, from its options and operands.
struct EditRequest {
    Change change;
    const char *cmd;
    Parsed options;
    std::optional<std::string> file;
    std::optional<std::string> path;
    TOLVkoblPerm perms = 0;
    std::vector<CredPtr> creds;
    bool dry_run() const { return options.has("--dry-run"); }
    bool create() const { return options.has("--create"); }
};

// Reads the command line into `req`; an exit status when the edit stops there.
std::optional<int> read_request(const Args &args, EditRequest &req) {
    const char *cmd = req.cmd;
    const CommandSpec spec{cmd, kEditHelp, kEditOptions};
    Parsed &p = req.options;
    if (std::optional<int> stop = parse(spec, args, p)) return *stop;
    std::vector<std::string> words = p.operands();
    req.file = p.value("--file");
    if (!req.file) {
        if (words.empty()) return usage_error(cmd, "missing PATH (or --file F)");
        if (words[0].empty()) return usage_error(cmd, "PATH is empty");
        req.path = absolute_path(words[0]);
        words.erase(words.begin());
    }
    if (req.create() && !req.file) return usage_error(cmd, "--create needs --file");
    if (req.create() && req.change == Change::revoke)
        return usage_error(cmd, "--create makes no sense for revoke");
    std::string bad;
    if (!perms_from_names(words, req.perms, bad))
        return usage_error(cmd, "'" + bad + "' is no permission");
    if (req.perms == 0 && req.change != Change::revoke) return usage_error(cmd, "missing PERM");
    if (auto loa = p.value("--loa")) {
        long n = 0;
        if (!parse_int(*loa, 0, 2147483647L, n))
            return usage_error(cmd, "--loa needs a whole number, not '" + *loa + "'");
    }
    std::optional<std::string> dn;
    if (std::optional<int> stop = dn_from_options(cmd, p, dn)) return *stop;
    if (dn && p.value("--dn") != dn)
        std::fprintf(stderr, "tolvanex %s: the DN is written as %s\n", cmd, dn->c_str());
    if (!make_credentials(cmd, p, dn, req.creds)) return kCannot;
    if (req.creds.empty())
        return usage_error(cmd, "name the entry's credentials (--dn, --fqan, --everyone, ...)");
    return std::nullopt;
}

// The ACL file the edit changes: --file, else the one governing PATH; named
// as what it is, the links on its way resolved. A link is followed only
// where its owner owns what it leads to: a site user's link must not turn
// this edit onto a file that user could not change.
std::optional<std::string> target_of(const EditRequest &req) {
    std::string name;
    if (req.file) {
        name = absolute_path(*req.file);
    } else if (std::optional<std::string> governing = find_governing(*req.path, false)) {
        name = *governing;
    } else {
        std::fprintf(stderr, "tolvanex %s: no ACL governs %s; name one with --file F --create\n",
                     req.cmd, req.path->c_str());
        return std::nullopt;
    }
    return written_target(req.cmd, name);
}

// A link put on the way since the target was resolved (while this edit
// waited for its turn, or loaded the ACL) would lead the save elsewhere.
bool path_changed(const char *cmd, const std::string &target) {
    std::string why;
    if (resolve_edit_target(target, why) == target) return false;
    std::fprintf(stderr,
                 "tolvanex %s: the path to %s changed during the edit%s%s; nothing changed\n", cmd,
                 target.c_str(), why.empty() ? "" : ": ", why.c_str());
    return true;
}

// Another edit of the same directory waits until this one has saved, so
// neither loads the ACL the other is about to replace. False when the lock
// cannot be had for a file that exists or is to be made.
bool lock_target(const EditRequest &req, const std::string &target, DirLocks &locks) {
    if (req.dry_run()) return true;
    std::string problem;
    struct stat seen;
    if (!locks.lock({directory_of(target)}, problem) &&
        (stat(target.c_str(), &seen) == 0 || req.create())) {
        std::fprintf(stderr, "tolvanex %s: %s; nothing changed\n", req.cmd, problem.c_str());
        return false;
    }
    return !path_changed(req.cmd, target);
}

// The ACL to change: the target's, or a new one for --create. Null, with the
// reason said, when there is none to edit.
AclPtr load_target(const EditRequest &req, const std::string &target) {
    const char *cmd = req.cmd;
    AclPtr acl;
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        if (!req.create()) {
            std::fprintf(stderr, "tolvanex %s: %s does not exist; --create makes it\n", cmd,
                         target.c_str());
            return acl;
        }
        acl.reset(TOLVkoblAclNew());
        return acl;
    }
    acl.reset(TOLVkoblAclLoadFile(target.c_str()));
    if (acl == nullptr) {
        std::fprintf(stderr, "tolvanex %s: the ACL file %s cannot be loaded\n", cmd,
                     target.c_str());
        report_lint_errors(target);
        return acl;
    }
    const std::string language = language_of(target);
    if (language != "kobl" && language != "xacml") {
        std::fprintf(stderr, "tolvanex %s: cannot tell the language of %s; nothing is changed\n",
                     cmd, target.c_str());
        acl.reset();
    } else if (language == "xacml") {
        std::fprintf(stderr,
                     "tolvanex %s: %s is an XACML policy, which is not edited: the "
                     "subjects the XACML writer puts for credentials do not read back. "
                     "Convert it first: tolvanex convert %s --to kobl -o %s\n",
                     cmd, target.c_str(), target.c_str(), target.c_str());
        acl.reset();
    }
    return acl;
}

// Changes every entry for these credentials, so no other one keeps granting
// or denying what this change takes away; `what` says whether they were
// found or added. Removing an entry moves the links of the ones after it:
// they are changed last first. What was done, for the report.
std::string change_entries(const EditRequest &req,
                           const std::vector<std::pair<TOLVkoblEntry **, int>> &found,
                           const std::string &what) {
    const TOLVkoblPerm perms = req.perms;
    std::string outcome;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        TOLVkoblEntry **link = it->first;
        TOLVkoblEntry *entry = *link;
        if (req.change == Change::grant) {
            TOLVkoblEntryAllowPerm(entry, perms);
            TOLVkoblEntryUndenyPerm(entry, perms);
        } else if (req.change == Change::deny) {
            TOLVkoblEntryDenyPerm(entry, perms);
            TOLVkoblEntryUnallowPerm(entry, perms);
        } else if (perms != 0) {
            TOLVkoblEntryUnallowPerm(entry, perms);
            TOLVkoblEntryUndenyPerm(entry, perms);
        }
        std::string one;
        if (req.change == Change::revoke &&
            (perms == 0 || (entry->allowed == 0 && entry->denied == 0))) {
            *link = entry->next;
            TOLVkoblEntryFree(entry);
            one = "entry " + std::to_string(it->second) + " removed";
        } else {
            one = "entry " + std::to_string(it->second) + " " + what + ": allows " +
                  perm_names(entry->allowed) + "; denies " + perm_names(entry->denied);
        }
        outcome = outcome.empty() ? one : one + "; " + outcome;
    }
    return outcome;
}

// Applies the change to `acl`, adding an entry for the credentials when none
// names exactly them (but for revoke). What was done, or nothing, with the
// reason said, when nothing could be.
std::optional<std::string> apply_change(EditRequest &req, TOLVkoblAcl *acl,
                                        const std::string &target) {
    std::vector<std::string> wanted;
    for (const CredPtr &c : req.creds)
        wanted.push_back(c->auri);
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::pair<TOLVkoblEntry **, int>> found = find_entries(acl, wanted);
    std::string what = "changed";
    if (found.empty()) {
        if (req.change == Change::revoke) {
            std::fprintf(stderr, "tolvanex %s: no entry of %s names exactly these credentials\n",
                         req.cmd, target.c_str());
            return std::nullopt;
        }
        TOLVkoblEntry *entry = TOLVkoblEntryNew();
        if (entry == nullptr) return std::nullopt;
        for (CredPtr &c : req.creds)
            TOLVkoblEntryAddCred(entry, c.release());
        TOLVkoblAclAddEntry(acl, entry);
        found = find_entries(acl, wanted);
        if (found.empty()) return std::nullopt;
        what = "added";
    }
    return change_entries(req, found, what);
}

// Prints the changed ACL for --dry-run, else saves it and reports.
int finish(const EditRequest &req, const TOLVkoblAcl *acl, const std::string &target,
           const std::string &outcome) {
    const char *cmd = req.cmd;
    if (req.dry_run()) {
        std::fputs("<?xml version=\"1.0\"?>\n", stdout);
        TOLVkoblAclPrint(acl, stdout);
        std::fprintf(stderr, "tolvanex %s: %s: %s (not saved)\n", cmd, target.c_str(),
                     outcome.c_str());
        return flush_stdout();
    }
    if (path_changed(cmd, target)) return kCannot;
    if (TOLVkoblAclSave(acl, target.c_str()) != 1) {
        std::fprintf(stderr, "tolvanex %s: cannot save %s; it is left as it was\n", cmd,
                     target.c_str());
        return kCannot;
    }
    std::printf("%s: %s\n", target.c_str(), outcome.c_str());
    // Saved is saved: a report that could not be printed does not undo it.
    if (flush_stdout() != kOk)
        std::fprintf(stderr, "tolvanex %s: saved, but the report could not be written\n", cmd);
    return kOk;
}

int edit(Change change, const char *cmd, const Args &args) {
    EditRequest req{change, cmd, {}, {}, {}, 0, {}};
    if (std::optional<int> stop = read_request(args, req)) return *stop;
    std::optional<std::string> target = target_of(req);
    if (!target) return kCannot;
    DirLocks locks;
    if (!lock_target(req, *target, locks)) return kCannot;
    AclPtr acl = load_target(req, *target);
    if (acl == nullptr) return kCannot;
    if (!refuse_widening(cmd, acl.get())) return kCannot;
    std::optional<std::string> outcome = apply_change(req, acl.get(), *target);
    if (!outcome) return kCannot;
    return finish(req, acl.get(), *target, *outcome);
}

} // namespace

int cmd_edit(const std::string &name, const Args &args) {
    Change change = name == "grant"  ? Change::grant
                    : name == "deny" ? Change::deny
                                     : Change::revoke;
    return edit(change, name.c_str(), args);
}

} // namespace cli
