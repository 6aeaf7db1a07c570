// SPDX-License-Identifier: Apache-2.0
// Collecting and printing the library's lint findings; naming the entries a
// save would widen.
#include "lint_report.h"

#include "json.h"

#include <cstdio>

namespace cli {

namespace {

// The library calls this once for each finding, with lint_file's vector as `arg`. A null code or
// message becomes an empty string, which the formatters can take.
void collect(const TOLVlintFinding *f, void *arg) {
    static_cast<std::vector<Finding> *>(arg)->push_back({f->file, f->line, f->severity,
                                                         f->code != nullptr ? f->code : "",
                                                         f->message != nullptr ? f->message : ""});
}

// Whatever is not an error is called a warning.
const char *severity_name(int severity) {
    return severity == TOLV_LINT_ERROR ? "error" : "warning";
}

// The entries holding a credential without AURI, by number from 1.
std::vector<int> widening_entries(const TOLVkoblAcl *acl) {
    std::vector<int> found;
    int number = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        ++number;
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
            if (c->auri == nullptr || c->auri[0] == '\0') {
                // One such credential is enough: leaving the loop lists each entry once, in rising
                // order, however many it holds.
                found.push_back(number);
                break;
            }
    }
    return found;
}

} // namespace

// `worst` receives the library's overall result; `dn_lists` may be null, as the two error reports
// below pass it.
std::vector<Finding> lint_file(const std::string &file, const char *dn_lists, int &worst) {
    std::vector<Finding> findings;
    worst = TOLVkoblAclLint(file.c_str(), dn_lists, 0, collect, &findings);
    return findings;
}

// Gives "FILE:12: error: TEXT", or "FILE: error: TEXT" when the line is 0.
std::string format_text(const Finding &f) {
    std::string out = f.file;
    if (f.line > 0) {
        out += ':';
        out += std::to_string(f.line);
    }
    return out + ": " + severity_name(f.severity) + ": " + f.message;
}

// Unlike the text form, the line is written even when it is 0. The severity needs no escaping,
// being one of two fixed words.
std::string format_json(const Finding &f) {
    return "{\"file\":" + json_quote(f.file) + ",\"line\":" + std::to_string(f.line) +
           ",\"severity\":\"" + severity_name(f.severity) + "\",\"code\":" + json_quote(f.code) +
           ",\"message\":" + json_quote(f.message) + "}";
}

void report_lint_errors(const std::string &file) {
    int worst = 0;
    for (const Finding &f : lint_file(file, nullptr, worst))
        if (f.severity == TOLV_LINT_ERROR) std::fprintf(stderr, "%s\n", format_text(f).c_str());
}

// Two errors give "first; second", without file or line; the result is empty when the file has
// only warnings or no findings.
std::string lint_reasons(const std::string &file) {
    int worst = 0;
    std::string out;
    for (const Finding &f : lint_file(file, nullptr, worst)) {
        if (f.severity != TOLV_LINT_ERROR) continue;
        if (!out.empty()) out += "; ";
        out += f.message;
    }
    return out;
}

// True means that the caller may write: no entry would be widened. Otherwise each such entry is
// named, not just the first, before false is returned.
bool refuse_widening(const char *command, const TOLVkoblAcl *acl) {
    std::vector<int> entries = widening_entries(acl);
    for (int n : entries)
        std::fprintf(stderr,
                     "tolvanex %s: entry %d holds a credential without AURI, which matches "
                     "nobody; written out it would be left out and the entry would let more "
                     "in, so nothing is written\n",
                     command, n);
    return entries.empty();
}

// Finds the same entries as refuse_widening but only warns, for output that goes ahead without the
// credential.
void warn_widening(const char *command, const TOLVkoblAcl *acl) {
    for (int n : widening_entries(acl))
        std::fprintf(
            stderr,
            "tolvanex %s: warning: entry %d holds a credential without AURI, which "
            "matches nobody, so the entry never applies; the credential is left out below, "
            "where the entry would let more in\n",
            command, n);
}

} // namespace cli
