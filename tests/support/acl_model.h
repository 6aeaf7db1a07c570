// SPDX-License-Identifier: Apache-2.0
// ACLs as plain values, the oracle of the tests and the fuzz targets alike:
// what an ACL holds, how it is described, and what writing it in either
// language and reading it back keeps. Header only, free of any test framework.
#ifndef TOLV_SUPPORT_ACL_MODEL_H
#define TOLV_SUPPORT_ACL_MODEL_H

#include "tolvanex.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tolv_test {

struct CredModel {
    bool has_auri;
    std::string auri;
    int nist_loa, delegation;
    bool operator==(const CredModel &) const = default;
};
struct EntryModel {
    std::vector<CredModel> creds;
    int allowed, denied;
    bool operator==(const EntryModel &) const = default;
};
using AclModel = std::vector<EntryModel>;

inline EntryModel entry_model(const TOLVkoblEntry *e) {
    EntryModel entry{{}, e->allowed, e->denied};
    for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
        entry.creds.push_back(
            {c->auri != nullptr, c->auri != nullptr ? c->auri : "", c->nist_loa, c->delegation});
    return entry;
}

inline AclModel acl_model(const TOLVkoblAcl *acl) {
    AclModel model;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next)
        model.push_back(entry_model(e));
    return model;
}

// One line per ACL, injective: "{allowed/denied [auri|loa|delegation]...} "
// per entry, bytes outside printable ASCII and the backslash as \xNN.
inline std::string describe(const AclModel &acl) {
    std::string s;
    for (const EntryModel &e : acl) {
        s += "{" + std::to_string(e.allowed) + "/" + std::to_string(e.denied);
        for (const CredModel &c : e.creds) {
            s += " [";
            if (!c.has_auri) s += "(null)";
            for (unsigned char ch : c.auri) {
                char hex[8];
                std::snprintf(hex, sizeof hex, ch != '\\' && std::isprint(ch) ? "%c" : "\\x%02X",
                              ch);
                s += hex;
            }
            s += "|" + std::to_string(c.nist_loa) + "|" + std::to_string(c.delegation) + "]";
        }
        s += "} ";
    }
    return s;
}

// A short form for fixtures whose AURIs are plain text: "{allowed/denied
// auri auri}" per entry, "(null)" for a credential without AURI.
inline std::string describe_acl(const TOLVkoblAcl *acl) {
    std::string out;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        out += "{" + std::to_string(e->allowed) + "/" + std::to_string(e->denied);
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
            out += std::string(" ") + (c->auri != nullptr ? c->auri : "(null)");
        out += "}";
    }
    return out;
}

// XML reads every CR LF pair and every lone CR as one LF.
inline std::string xml_line_ends(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

inline std::string trim_end(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

// What writing the ACL language and reading it back keeps: credentials with
// an AURI, levels above 0, the five permission bits, AURIs without trailing
// white space and with XML's line ends.
inline AclModel after_acl_roundtrip(const AclModel &acl) {
    AclModel out;
    for (const EntryModel &e : acl) {
        EntryModel entry{{}, e.allowed & 31, e.denied & 31};
        for (const CredModel &c : e.creds) {
            if (!c.has_auri || c.auri.empty()) continue;
            entry.creds.push_back({true, trim_end(xml_line_ends(c.auri)),
                                   c.nist_loa > 0 ? c.nist_loa : 0,
                                   c.delegation > 0 ? c.delegation : 0});
        }
        out.push_back(entry);
    }
    return out;
}

// What writing an XACML policy and reading it back gives: an entry for each
// entry with a permission set not 0, its sets less the bits past the five,
// and "kobl:any-user" for every credential without AURI. Any credential
// with an AURI, even an empty one, is written with the type "cred", which
// the reader refuses: then nothing.
inline std::optional<AclModel> after_xacml_roundtrip(const AclModel &acl) {
    AclModel out;
    for (const EntryModel &e : acl) {
        if (e.allowed == 0 && e.denied == 0) continue;
        EntryModel entry{{}, e.allowed & 31, e.denied & 31};
        for (const CredModel &c : e.creds) {
            if (c.has_auri) return std::nullopt;
            entry.creds.push_back({true, "kobl:any-user", 0, 0});
        }
        out.push_back(entry);
    }
    return out;
}

} // namespace tolv_test

#endif
