// SPDX-License-Identifier: Apache-2.0
// A whole site's audit: every directory and per-file ACL with the file that
// governs it, each ACL file's principals, and what deserves a look.
#ifndef TOLVANEX_TOOL_AUDIT_H
#define TOLVANEX_TOOL_AUDIT_H

#include "acl_view.h"
#include "lint_report.h"

#include <map>
#include <string>
#include <vector>

namespace cli {

struct Place {
    std::string path;
    bool directory = true;     // else a file with an ACL of its own
    std::string governing;     // the ACL file; empty when none governs
    std::string directory_acl; // for a per-file ACL: what governs its directory
    int depth = 0;             // below the audited directory
};

struct AclReport {
    bool loaded = false;
    std::string reason; // why it cannot be loaded
    AclView view;
    std::vector<std::string> governs; // the places it governs
};

struct Audit {
    std::string root;
    std::vector<Place> places;
    std::map<std::string, AclReport> acls; // by file name
    std::vector<Finding> findings;         // sorted by file and line
    long files = 0;                        // files met in the walk
};

// The HTML page of an audit: one self-contained document.
std::string audit_html(const Audit &audit);

// Lint warnings for dn: credentials that look like a DN in another form or
// hold \xHH escapes, at the line of their entry.
std::vector<Finding> dn_form_findings(const std::string &file, const TOLVkoblAcl *acl,
                                      const std::vector<int> &lines);

} // namespace cli

#endif
