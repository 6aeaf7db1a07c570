// SPDX-License-Identifier: Apache-2.0
// dn: values in a form no server hands over: a comma or one-line DN, or a
// slash DN with OpenSSL's \xHH escapes, each read by nobody. The slash DN
// probably meant is named.
#include "audit.h"
#include "dn_input.h"

#include <cstdlib>

namespace cli {

namespace {

// When the library cannot decode the text, the raw text is examined in its place, so the
// credential is still checked.
std::string decoded(const char *text) {
    char *d = TOLVhttpUrlDecode(text);
    if (d == nullptr) return text;
    std::string out = d;
    std::free(d);
    return out;
}

} // namespace

std::vector<Finding> dn_form_findings(const std::string &file, const TOLVkoblAcl *acl,
                                      const std::vector<int> &lines) {
    std::vector<Finding> out;
    int number = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        ++number;
        // Entries count from 1 but `lines` from 0. With three lines known, entry 3 takes lines[2]
        // and entry 4 gets 0, which the reports take as no known line.
        const int line = static_cast<std::size_t>(number) <= lines.size()
                             ? lines[static_cast<std::size_t>(number) - 1]
                             : 0;
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
            // The null test must come first, as a string_view cannot be built from null. substr
            // stops at the end of a shorter AURI, so "dn" is merely no match.
            if (c->auri == nullptr || std::string_view(c->auri).substr(0, 3) != "dn:") continue;
            const std::string dn = decoded(c->auri + 3);
            const bool slash = !dn.empty() && dn[0] == '/';
            const bool escapes = slash && dn.find("\\x") != std::string::npos;
            // A slash DN without escapes is the form that matches. An empty DN does not count as
            // slash and is reported.
            if (slash && !escapes) continue;
            DnReading r = read_dn(dn, DnForm::automatic);
            std::string message =
                "entry " + std::to_string(number) + ": the DN '" + dn + "' " +
                (escapes ? "holds \\xHH escapes, where servers in their default DN format "
                           "hand over the bytes (only one set to the legacy slash format "
                           "hands over the escapes)"
                         : std::string("is in the ") + dn_form_label(r.read_as) +
                               " form, which servers' names never match in an ACL");
            // A text with "\x" but no two hex digits after it is not decoded and may come back
            // unchanged; it is then not offered as its own correction.
            if (r.slash && *r.slash != dn)
                message += "; probably meant " + *r.slash;
            else if (!r.slash)
                message += "; no form reads it (" + r.why + ")";
            out.push_back({file, line, TOLV_LINT_WARNING, "dn-form", message});
        }
    }
    return out;
}

} // namespace cli
