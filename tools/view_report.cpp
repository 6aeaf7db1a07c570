// SPDX-License-Identifier: Apache-2.0
// An ACL's principals as the terminal and JSON reports write them.
#include "acl_view.h"
#include "json.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// Turns one permission bit into a table word. The order of the tests matters: without a granted
// mask the answer is "?" whatever was refused, and a bit set in both masks reads "yes". A dash
// means the bit is in neither mask.
std::string cell(const PrincipalView &p, TOLVkoblPerm bit) {
    if (!p.granted) return "?";
    if ((*p.granted & bit) != 0) return "yes";
    if ((p.refused & bit) != 0) return "no";
    return "-";
}

// An empty list gives "-" so that the entries column is never blank.
std::string numbers(const std::vector<int> &list) {
    std::string out;
    for (int n : list)
        join_to(out, ",", std::to_string(n));
    return out.empty() ? "-" : out;
}

} // namespace

// Builds the last table column from independent remarks, in a fixed order; a principal with
// nothing to remark on gets an empty string.
std::string principal_note(const PrincipalView &p) {
    std::string note;
    auto add = [&](const std::string &text) { join_to(note, "; ", text); };
    if (!p.unknown.empty()) add("cannot be told: " + p.unknown);
    if (p.broad)
        add(p.kind == "everyone" ? "broad: every user, signed in or not"
                                 : "broad: every user presenting a DN");
    if (p.members) {
        // Unreadable is tested first, so no count is given for a list whose members could not be
        // learned. A list that was read but is empty falls through to "0 members", distinct from a
        // missing one.
        if (!p.members->unreadable.empty())
            add("members cannot be told: " + p.members->unreadable);
        else if (p.members->missing)
            add("no DN-list file holds this list: it holds nobody");
        else
            add(std::to_string(p.members->dns.size()) + " members");
    }
    if (!p.member_of.empty()) add("member of " + p.member_of);
    return note;
}

void print_view(const AclView &view, const char *indent) {
    for (const EntryView &e : view.entries) {
        std::string where = file_line(view.file, e.line);
        std::string who;
        for (const std::string &c : e.creds)
            join_to(who, " and ", c);
        // An entry without credentials applies to everybody, so it must not print as an empty
        // name.
        if (who.empty()) who = "every user (no credentials)";
        std::printf("%sentry %d (%s): allows %s; denies %s; for %s\n", indent, e.number,
                    where.c_str(), perm_names(e.allowed).c_str(), perm_names(e.denied).c_str(),
                    who.c_str());
    }
    // Starts at 9, the length of the heading "principal", so the column is never narrower than its
    // title.
    std::size_t width = 9;
    for (const PrincipalView &p : view.principals)
        width = std::max(width, p.words.size() + (p.kind == "member" ? 2 : 0));
    // The cap limits padding, not text: a 70-character name still prints whole and pushes the rest
    // of its row 10 columns right.
    width = std::min<std::size_t>(width, 60);
    std::printf("%s%-*s  read exec list write admin  entries  note\n", indent,
                static_cast<int>(width), "principal");
    for (const PrincipalView &p : view.principals) {
        std::string name = (p.kind == "member" ? "  " : "") + p.words;
        // The fixed widths 4, 4, 4, 5, 5 and 7 match the words of the heading printed above, so a
        // renamed heading needs its width changed here too.
        std::printf("%s%-*s  %-4s %-4s %-4s %-5s %-5s  %-7s  %s\n", indent, static_cast<int>(width),
                    name.c_str(), cell(p, TOLV_PERM_READ).c_str(), cell(p, TOLV_PERM_EXEC).c_str(),
                    cell(p, TOLV_PERM_LIST).c_str(), cell(p, TOLV_PERM_WRITE).c_str(),
                    cell(p, TOLV_PERM_ADMIN).c_str(), numbers(p.entries).c_str(),
                    principal_note(p).c_str());
    }
}

// Assembles the JSON by hand on one line, so text values must pass through json_quote or
// json_strings to stay well formed.
std::string view_json(const AclView &view) {
    std::string out = "{\"acl\":" + json_quote(view.file) + ",\"entries\":[";
    for (std::size_t i = 0; i < view.entries.size(); ++i) {
        const EntryView &e = view.entries[i];
        if (i != 0) out += ',';
        out += "{\"number\":" + std::to_string(e.number) + ",\"file\":" + json_quote(view.file) +
               ",\"line\":" + std::to_string(e.line) +
               ",\"allows\":" + json_strings(perm_list(e.allowed)) +
               ",\"denies\":" + json_strings(perm_list(e.denied)) +
               ",\"credentials\":" + json_strings(e.creds) + "}";
    }
    out += "],\"principals\":[";
    for (std::size_t i = 0; i < view.principals.size(); ++i) {
        const PrincipalView &p = view.principals[i];
        if (i != 0) out += ',';
        // A null "granted" says the rights could not be determined, while an empty array says that
        // none are granted; readers need to tell these apart.
        out += "{\"principal\":" + json_quote(p.words) + ",\"kind\":" + json_quote(p.kind) +
               ",\"credentials\":" + json_strings(p.auris) +
               ",\"granted\":" + (p.granted ? json_strings(perm_list(*p.granted)) : "null") +
               ",\"refused\":" + json_strings(perm_list(p.refused)) + ",\"entries\":[";
        // Joined here rather than with numbers(), whose "-" for an empty list would be invalid
        // inside a JSON array.
        std::string numbers_json;
        for (int n : p.entries)
            join_to(numbers_json, ",", std::to_string(n));
        out += numbers_json;
        out += "],\"broad\":" + std::string(p.broad ? "true" : "false");
        if (!p.unknown.empty()) out += ",\"unknown\":" + json_quote(p.unknown);
        // "members" is left out for a principal that has no member list, and null when the list
        // could not be read; "list_missing" appears only beside an actual array.
        if (p.members) {
            if (!p.members->unreadable.empty())
                out +=
                    ",\"members\":null,\"members_unreadable\":" + json_quote(p.members->unreadable);
            else
                out += ",\"members\":" + json_strings(p.members->dns) +
                       ",\"list_missing\":" + (p.members->missing ? "true" : "false");
        }
        if (!p.member_of.empty()) out += ",\"member_of\":" + json_quote(p.member_of);
        out += "}";
    }
    return out + "]}";
}

} // namespace cli
