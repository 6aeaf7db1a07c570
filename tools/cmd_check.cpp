// check and show: the ACL that governs a path, what it grants a user, and why.
#include "commands.h"
#include "lint_report.h"
#include "lookup.h"

#include <cstdio>
#include <cstring>

namespace cli {

namespace {

constexpr const char *kCheckHelp =
    "Usage: tolvanex check PATH [--dn DN [--loa N]] [--fqan FQAN]... [--dns HOST]\n"
    "                      [--dn-lists DIRS] [--xacml] [--explain] [--need PERM]...\n"
    "Find the ACL file that governs PATH, load it, and print the permissions\n"
    "that it grants the user described by the options, and those it allows\n"
    "others. A relative PATH is taken from the working directory.\n"
    "\n"
    "  --dn DN          the user's distinguished name, slash form (/C=XY/CN=Ann)\n"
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

constexpr OptionSpec kCheckOptions[] = {
    TOLV_USER_OPTIONS,
    {"--xacml"},
    {"--explain"},
    {"--need", {}, "a permission", true},
};
constexpr CommandSpec kCheck{"check", kCheckHelp, kCheckOptions};

constexpr OptionSpec kShowOptions[] = {{"--xacml"}};
constexpr CommandSpec kShow{"show", kShowHelp, kShowOptions};

constexpr TOLVkoblPerm kWithheldFromEveryone = TOLV_PERM_WRITE | TOLV_PERM_ADMIN;

const char *auri_text(const TOLVkoblCred *cred) {
    if (cred->auri == nullptr) return "(credential without AURI, held by nobody)";
    if (cred->auri[0] == '\0') return "(empty AURI)";
    return cred->auri;
}

// Replays the decision entry by entry, asking the library about each
// credential, so that the line that decided can be seen.
void explain(const TOLVkoblAcl *acl, const TOLVkoblUser *user) {
    if (user == nullptr) {
        std::printf("user: no credentials\n");
    } else {
        for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next) {
            if (c->nist_loa != 0)
                std::printf("user: %s (nist-loa %d)\n", auri_text(c), c->nist_loa);
            else
                std::printf("user: %s\n", auri_text(c));
        }
    }
    TOLVkoblPerm granted = 0, refused = 0;
    int number = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        ++number;
        std::printf("entry %d: allows %s; denies %s\n", number, perm_names(e->allowed).c_str(),
                    perm_names(e->denied).c_str());
        bool applies = true;
        bool for_everyone = true;
        if (e->creds == nullptr) std::printf("  no credentials: applies to every user\n");
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
            bool held = TOLVkoblUserHasCred(user, c) == 1;
            std::printf("  %s %s\n", held ? "holds" : "lacks", auri_text(c));
            applies = applies && held;
            if (c->auri == nullptr || std::strcmp(c->auri, "kobl:any-user") != 0)
                for_everyone = false;
        }
        if (!applies) {
            std::printf("  does not apply: adds nothing\n");
            continue;
        }
        TOLVkoblPerm add = e->allowed;
        if (for_everyone && (add & kWithheldFromEveryone) != 0) {
            std::printf("  %s withheld: an entry for everyone cannot grant them\n",
                        perm_names(add & kWithheldFromEveryone).c_str());
            add &= ~kWithheldFromEveryone;
        }
        granted |= add;
        refused |= e->denied;
        std::printf("  applies: granted += %s; refused += %s\n", perm_names(add).c_str(),
                    perm_names(e->denied).c_str());
    }
    if (number == 0) std::printf("no entries: nothing is granted\n");
    std::printf("granted by entries: %s; refused by entries: %s\n", perm_names(granted).c_str(),
                perm_names(refused).c_str());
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

int cmd_check(const Args &args) {
    const char *cmd = kCheck.name;
    Parsed p;
    if (std::optional<int> stop = parse(kCheck, args, p)) return *stop;
    std::string path;
    if (std::optional<int> stop = read_path(cmd, p, path)) return *stop;
    UserOptions who;
    if (std::optional<int> stop = read_user_options(cmd, p, who)) return *stop;
    TOLVkoblPerm needed = TOLV_PERM_NONE;
    std::string bad;
    if (!perms_from_names(p.values("--need"), needed, bad))
        return usage_error(cmd, "--need takes permission names, not '" + bad + "'");

    AclPtr acl;
    std::string aclname;
    if (!load_governing(cmd, path, p.has("--xacml"), acl, aclname)) return kCannot;
    UserPtr user;
    if (!make_user(cmd, who, user)) return kCannot;

    TOLVkoblPerm granted = TOLVkoblAclTestUser(acl.get(), user.get());
    TOLVkoblPerm others = TOLVkoblAclTestexclUser(acl.get(), user.get());
    std::printf("acl: %s\n", aclname.c_str());
    if (p.has("--explain")) explain(acl.get(), user.get());
    std::printf("granted: %s\n", perm_names(granted).c_str());
    std::printf("others: %s\n", perm_names(others).c_str());
    if (flush_stdout() != kOk) return kCannot;
    if (p.has("--need")) {
        if ((granted & needed) != needed) {
            std::fprintf(stderr, "tolvanex check: not granted: %s\n",
                         perm_names(needed & ~granted).c_str());
            return kNo;
        }
        return kOk;
    }
    return granted != TOLV_PERM_NONE ? kOk : kNo;
}

int cmd_show(const Args &args) {
    const char *cmd = kShow.name;
    Parsed p;
    if (std::optional<int> stop = parse(kShow, args, p)) return *stop;
    std::string path;
    if (std::optional<int> stop = read_path(cmd, p, path)) return *stop;
    AclPtr acl;
    std::string aclname;
    if (!load_governing(cmd, path, p.has("--xacml"), acl, aclname)) return kCannot;
    warn_widening(cmd, acl.get());
    std::fputs("<?xml version=\"1.0\"?>\n", stdout);
    TOLVkoblAclPrint(acl.get(), stdout);
    return flush_stdout();
}

} // namespace cli
