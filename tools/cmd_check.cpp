// SPDX-License-Identifier: Apache-2.0
// check and show: the ACL that governs a path, what it grants a user, and why.
#include "commands.h"
#include "lint_report.h"
#include "lookup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace cli {

namespace {

constexpr const char *kCheckHelp =
    "Usage: tolvanex check PATH [--dn DN|--cert FILE [--loa N]] [--fqan FQAN]... [--dns HOST]\n"
    "                      [--dn-lists DIRS] [--xacml] [--explain] [--need PERM]...\n"
    "Find the ACL file that governs PATH, load it, and print the permissions\n"
    "that it grants the user described by the options, and those it allows\n"
    "others. A relative PATH is taken from the working directory.\n"
    "\n"
    "  --dn DN          the user's distinguished name: slash (/C=XY/CN=Ann),\n"
    "                   RFC 2253 (CN=Ann,C=XY) or one-line (C = XY, CN = Ann)\n"
    "  --dn-form F      the form of --dn: auto (default), slash, rfc2253, oneline\n"
    "  --cert FILE      the user's DN: the subject of a PEM or DER certificate\n"
    "  --loa N          level of assurance of that name (needs --dn)\n"
    "  --fqan FQAN      a VOMS attribute of the user; may be repeated\n"
    "  --dns HOST       the host the request comes from\n"
    "  --dn-lists DIRS  colon-separated DN-list directories (default: the\n"
    "                   TOLV_DN_LISTS variable, else the system directory)\n"
    "  --xacml          use the XACML lookup (directory ACLs only)\n"
    "  --explain        show, entry by entry, which line of the ACL decided\n"
    "  --need PERM      exit 0 only when PERM is granted; may be repeated or\n"
    "                   comma-separated (read,write)\n"
    "\n"
    "Exit status: 0 some permission granted (with --need: every one named),\n"
    "1 none (or one needed is missing), 2 no ACL governs PATH or it cannot be\n"
    "loaded, 64 usage error.\n";

constexpr const char *kShowHelp =
    "Usage: tolvanex show PATH [--xacml]\n"
    "Write the ACL that governs PATH on standard output, in the library's own\n"
    "ACL language, whichever language the file is in.\n"
    "\n"
    "  --xacml   use the XACML lookup (directory ACLs only)\n"
    "\n"
    "Exit status: 0 written, 2 no ACL governs PATH or it cannot be loaded,\n"
    "64 usage error.\n";

// The flag at the end of --need goes with how cmd_check reads it: through p.values, as a list,
// where --xacml and --explain are only asked for with p.has. An option left out of this table is
// unknown to parse, so a new one must be added here before cmd_check can use it.
constexpr OptionSpec kCheckOptions[] = {
    TOLV_USER_OPTIONS,
    {"--xacml"},
    {"--explain"},
    {"--need", {}, "a permission", true},
};
constexpr CommandSpec kCheck{"check", kCheckHelp, kCheckOptions};

constexpr OptionSpec kShowOptions[] = {{"--xacml"}};
constexpr CommandSpec kShow{"show", kShowHelp, kShowOptions};

// The library's words for a credential, as the server's log lines give them.
std::string cred_text(const TOLVkoblCred *cred) {
    char *words = TOLVkoblCredWords(cred);
    if (words == nullptr) return "(credential not shown: out of memory)";
    std::string text = words;
    std::free(words);
    return text;
}

// Any failure of stat counts as absent, a directory that may not be searched included. Links are
// followed, so a link that leads nowhere is absent too.
bool exists(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// The names the lookup tries for `path`, in its order: a file's own
// ".kobl:NAME" (not with --xacml), then ".kobl" in its directory and in each
// one above, short of the root.
std::vector<std::string> candidates(const std::string &path, bool xacml) {
    std::vector<std::string> out;
    struct stat st;
    const bool found = stat(path.c_str(), &st) == 0;
    std::string dir;
    if (found && S_ISDIR(st.st_mode)) {
        dir = path;
        // Trailing slashes go first, or the climb below would take /a/b/ for one level more than
        // /a/b. The size test keeps "/" itself from becoming empty.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
    } else if (xacml && !found) {
        // With --xacml a path that does not exist is treated as a directory of its own: /a/new
        // gives /a/new/.kobl before /a/.kobl.
        dir = path;
    } else {
        std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return out;
        // A path that ends in a slash has no last name to build a per-file ACL from, so it goes
        // straight to the directory ACLs.
        if (!xacml && slash + 1 < path.size())
            out.push_back(path.substr(0, slash + 1) + ".kobl:" + path.substr(slash + 1));
        dir = path.substr(0, slash);
    }
    // Each turn cuts the last slash and what follows it: /a/b becomes /a, then an empty string,
    // which ends the loop before a name in the root is added.
    while (!dir.empty()) {
        out.push_back(dir + "/.kobl");
        std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos) break;
        dir.resize(slash);
    }
    return out;
}

// Prints the names passed over before the governing one and stops there, so nothing further up is
// listed. The match is on the exact text, so aclname must be spelled as candidates spells it;
// otherwise every candidate is listed before the "governs" line.
void explain_lookup(const std::string &path, bool xacml, const std::string &aclname) {
    for (const std::string &name : candidates(path, xacml)) {
        if (name == aclname) break;
        std::printf("lookup: %s %s\n", name.c_str(), exists(name) ? "exists" : "absent");
    }
    std::printf("lookup: %s governs\n", aclname.c_str());
    std::size_t slash = aclname.rfind('/');
    // Six is the length of ".kobl:", so a plain ".kobl", one character shorter, compares unequal.
    // A name without a slash works too, since npos + 1 wraps to 0.
    if (aclname.compare(slash + 1, 6, ".kobl:") == 0)
        std::printf("lookup: a per-file ACL replaces its directory's ACL entirely\n");
}

// State that explain shares with its two callbacks: collect_entry_line fills lines, then
// print_verdict reads them and adds to granted and refused. The aclname pointer is borrowed and
// must outlive the context.
struct ExplainContext {
    const std::string *aclname;
    std::vector<int> lines; // by entry, from the library's reading of the file
    TOLVkoblPerm granted = 0;
    TOLVkoblPerm refused = 0;
};

// Keeps only the notes that mark an entry and drops every other finding, because a stray push
// would shift all later line numbers by one entry. The arg must point to the vector itself, not to
// the whole ExplainContext.
void collect_entry_line(const TOLVlintFinding *f, void *arg) {
    if (f->severity == TOLV_LINT_NOTE && std::strcmp(f->code, "entry") == 0)
        static_cast<std::vector<int> *>(arg)->push_back(f->line);
}

// One entry's part in the decision, as the library tells it.
void print_verdict(const TOLVkoblEntryVerdict *v, void *arg) {
    auto *c = static_cast<ExplainContext *>(arg);
    const TOLVkoblEntry *e = v->entry;
    std::string where = *c->aclname;
    // Appended piece by piece: GCC 12 at -O3 warns, wrongly, of an overlap
    // in the temporary that "..." + std::to_string would make.
    if (v->index >= 0 && static_cast<std::size_t>(v->index) < c->lines.size()) {
        where += ':';
        where += std::to_string(c->lines[static_cast<std::size_t>(v->index)]);
    }
    std::printf("entry %d (%s): allows %s; denies %s\n", v->index + 1, where.c_str(),
                perm_names(e->allowed).c_str(), perm_names(e->denied).c_str());
    // An entry that does not apply returns before the totals are touched, so what it allows or
    // denies never shows up in the summary.
    if (!v->applied) {
        if (v->missing != nullptr) std::printf("  lacks %s\n", cred_text(v->missing).c_str());
        std::printf("  does not apply: adds nothing\n");
        return;
    }
    if (e->creds == nullptr) std::printf("  no credentials: applies to every user\n");
    for (const TOLVkoblCred *cred = e->creds; cred != nullptr; cred = cred->next)
        std::printf("  holds %s\n", cred_text(cred).c_str());
    // Bits the entry allows but the library did not grant: if it allows read and write and only
    // read was granted, write is reported as withheld.
    if (TOLVkoblPerm withheld = e->allowed & ~v->granted; withheld != 0)
        std::printf("  %s withheld: an entry for everyone cannot grant them\n",
                    perm_names(withheld).c_str());
    // These totals serve the summary line only; the decision is the library's own return value. A
    // permission may stand in both totals, granted by one entry and refused by another.
    c->granted |= v->granted;
    c->refused |= v->refused;
    std::printf("  applies: granted += %s; refused += %s\n", perm_names(v->granted).c_str(),
                perm_names(v->refused).c_str());
}

// The lookup, the user, then each entry's verdict from the library, with
// the file and line the library read it from.
TOLVkoblPerm explain(const std::string &path, bool xacml, const std::string &aclname,
                     const TOLVkoblAcl *acl, const TOLVkoblUser *user) {
    explain_lookup(path, xacml, aclname);
    if (user == nullptr) {
        std::printf("user: no credentials\n");
    } else {
        for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next)
            std::printf("user: %s\n", cred_text(c).c_str());
    }
    ExplainContext context{&aclname, {}};
    // This reads the file a second time, apart from the loaded acl, just to learn where each entry
    // starts. It has to come before TOLVkoblAclExplainUser, whose callback looks the lines up by
    // entry index.
    TOLVkoblAclLint(aclname.c_str(), nullptr, TOLV_LINT_ENTRIES, collect_entry_line,
                    &context.lines);
    TOLVkoblPerm granted = TOLVkoblAclExplainUser(acl, user, 0, print_verdict, &context);
    if (acl->entries == nullptr) std::printf("no entries: nothing is granted\n");
    std::printf("granted by entries: %s; refused by entries: %s\n",
                perm_names(context.granted).c_str(), perm_names(context.refused).c_str());
    return granted;
}

// The one PATH operand, made absolute; a usage error's status otherwise.
std::optional<int> read_path(const char *command, const Parsed &p, std::string &path) {
    if (p.operands().empty()) return usage_error(command, "missing PATH");
    if (p.operands().size() > 1)
        return usage_error(command, "more than one PATH: " + p.operands()[1]);
    if (p.operands()[0].empty()) return usage_error(command, "PATH is empty");
    path = absolute_path(p.operands()[0]);
    return std::nullopt;
}

} // namespace

// The table is private to this file, so other code reaches it through this reference, which stays
// valid for the whole run.
const CommandSpec &check_spec() {
    return kCheck;
}

// The decision without cmd_check's option parsing, output flush or exit status. An empty result
// means there was no decision, because the ACL or the user could not be had; a user granted
// nothing still gives a value, TOLV_PERM_NONE. Callers must therefore test has_value and not the
// permission bits. Nothing is printed here on standard output unless with_explanation is set.
std::optional<TOLVkoblPerm> decide(const char *command, const std::string &path, bool xacml,
                                   const UserOptions &who, bool with_explanation) {
    AclPtr acl;
    std::string aclname;
    if (!load_governing(command, path, xacml, acl, aclname)) return std::nullopt;
    UserPtr user;
    if (!make_user(command, who, user)) return std::nullopt;
    if (!with_explanation) return TOLVkoblAclTestUser(acl.get(), user.get());
    std::printf("acl: %s\n", aclname.c_str());
    TOLVkoblPerm granted = explain(path, xacml, aclname, acl.get(), user.get());
    std::printf("granted: %s\n", perm_names(granted).c_str());
    return granted;
}

// All usage errors are settled first, so a mistyped option is reported before any ACL is looked
// up. Then the governing ACL is loaded, the user built, and the two questions put to the library:
// what this user gets, and what others get.
int cmd_check(const Args &args) {
    const char *cmd = kCheck.name;
    Parsed p;
    if (std::optional<int> stop = parse(kCheck, args, p)) return *stop;
    std::string path;
    if (std::optional<int> stop = read_path(cmd, p, path)) return *stop;
    UserOptions who;
    if (std::optional<int> stop = read_user_options(cmd, p, who)) return *stop;
    // Starts with no bits because names from repeated and comma-separated --need options are
    // gathered into this one mask. On failure bad holds the name that was not understood.
    TOLVkoblPerm needed = TOLV_PERM_NONE;
    std::string bad;
    if (!perms_from_names(p.values("--need"), needed, bad))
        return usage_error(cmd, "--need takes permission names, not '" + bad + "'");

    AclPtr acl;
    std::string aclname;
    if (!load_governing(cmd, path, p.has("--xacml"), acl, aclname)) return kCannot;
    UserPtr user;
    if (!make_user(cmd, who, user)) return kCannot;

    std::printf("acl: %s\n", aclname.c_str());
    TOLVkoblPerm granted = p.has("--explain")
                               ? explain(path, p.has("--xacml"), aclname, acl.get(), user.get())
                               : TOLVkoblAclTestUser(acl.get(), user.get());
    TOLVkoblPerm others = TOLVkoblAclTestexclUser(acl.get(), user.get());
    std::printf("granted: %s\n", perm_names(granted).c_str());
    std::printf("others: %s\n", perm_names(others).c_str());
    // The answer has to reach standard output before a status is chosen; if it cannot be written,
    // the command fails even where the permission was granted.
    if (flush_stdout() != kOk) return kCannot;
    if (p.has("--need")) {
        // Every needed bit must be granted, not just one. With read and write needed and read and
        // list granted, the masked value is read alone, which differs from needed, so write is
        // reported missing and the status is kNo.
        if ((granted & needed) != needed) {
            std::fprintf(stderr, "tolvanex check: not granted: %s\n",
                         perm_names(needed & ~granted).c_str());
            return kNo;
        }
        return kOk;
    }
    return granted != TOLV_PERM_NONE ? kOk : kNo;
}

// Nothing goes to standard output until the ACL has loaded, so a failure leaves no half document
// behind.
int cmd_show(const Args &args) {
    const char *cmd = kShow.name;
    Parsed p;
    if (std::optional<int> stop = parse(kShow, args, p)) return *stop;
    std::string path;
    if (std::optional<int> stop = read_path(cmd, p, path)) return *stop;
    AclPtr acl;
    std::string aclname;
    if (!load_governing(cmd, path, p.has("--xacml"), acl, aclname)) return kCannot;
    // Only a warning: the ACL is still shown, where convert refuses to go on.
    warn_widening(cmd, acl.get());
    std::fputs("<?xml version=\"1.0\"?>\n", stdout);
    TOLVkoblAclPrint(acl.get(), stdout);
    return flush_stdout();
}

} // namespace cli
