// SPDX-License-Identifier: Apache-2.0
// who: who may do what on one path, under the ACL that governs it.
#include "acl_view.h"
#include "commands.h"
#include "json.h"
#include "lint_report.h"

#include <cstdio>

namespace cli {

namespace {

// Prints who holds which permission under the one ACL that governs a path. cmd_who checks its
// arguments, makes the path absolute and has load_governing find and load the ACL. view_acl then
// builds a view from the loaded entries, their line numbers and the DN lists' members. Both output
// formats are made from that same view.
constexpr const char *kWhoHelp =
    "Usage: tolvanex who PATH [--dn-lists DIRS] [--xacml] [--format text|json]\n"
    "Who may do what on PATH: the ACL that governs it, its entries numbered\n"
    "from 1 with FILE:LINE, then one row per principal the entries name (and\n"
    "any user, and any authenticated user) against each permission, as the\n"
    "library decides for a user holding just those credentials: yes granted,\n"
    "no refused by an entry, - not granted, ? cannot be told. DNs are decoded,\n"
    "and a DN list's members are shown below it where its files can be read.\n"
    "\n"
    "  --dn-lists DIRS  colon-separated DN-list directories (default: the\n"
    "                   TOLV_DN_LISTS variable, else the system directory)\n"
    "  --xacml          use the XACML lookup (directory ACLs only)\n"
    "  --format F       text (default) or json\n"
    "\n"
    "Exit status: 0 printed, 2 no ACL governs PATH or it cannot be loaded,\n"
    "64 usage error.\n";

constexpr OptionSpec kWhoOptions[] = {
    {"--dn-lists", {}, "directories"},
    {"--xacml"},
    {"--format", {}, "text or json"},
};
constexpr CommandSpec kWho{"who", kWhoHelp, kWhoOptions};

} // namespace

int cmd_who(const Args &args) {
    const char *cmd = kWho.name;
    Parsed p;
    if (std::optional<int> stop = parse(kWho, args, p)) return *stop;
    const std::string format = p.value("--format").value_or("text");
    if (format != "text" && format != "json")
        return usage_error(cmd, "--format takes text or json, not '" + format + "'");
    if (p.operands().empty()) return usage_error(cmd, "missing PATH");
    // Extra operands are refused, not ignored, and the message names the second one.
    if (p.operands().size() > 1) return usage_error(cmd, "more than one PATH: " + p.operands()[1]);
    if (p.operands()[0].empty()) return usage_error(cmd, "PATH is empty");
    const std::string path = absolute_path(p.operands()[0]);
    AclPtr acl;
    std::string aclname;
    // Without an ACL there is nothing to show, so the command stops here and adds what this means
    // for requests to the path.
    if (!load_governing(cmd, path, p.has("--xacml"), acl, aclname)) {
        std::fprintf(stderr, "tolvanex who: a server refuses every request for %s\n", path.c_str());
        return kCannot;
    }
    MemberCache lists(dn_list_path(p));
    // The line numbers come from the file named by aclname, so this needs the name that
    // load_governing filled in.
    AclView view = view_acl(aclname, acl.get(), entry_lines(aclname), lists);
    if (format == "json") {
        std::string body = view_json(view);
        // Puts the path in front of the view's own members: the + 1 skips the opening brace of
        // body, which the format string has written already. This relies on body being an object
        // with at least one member.
        std::printf("{\"path\":%s,%s\n", json_quote(path).c_str(), body.c_str() + 1);
    } else {
        std::printf("path: %s\nacl: %s\n", path.c_str(), aclname.c_str());
        print_view(view, "");
    }
    return flush_stdout();
}

} // namespace cli
