// SPDX-License-Identifier: Apache-2.0
// Findings of the library's lint, as the commands print them: one a line in
// the form compilers use, "FILE:LINE: error: message".
#ifndef TOLVANEX_TOOL_LINT_REPORT_H
#define TOLVANEX_TOOL_LINT_REPORT_H

#include "cli.h"

#include <string>
#include <vector>

namespace cli {

struct Finding {
    std::string file;
    int line = 0;
    int severity = 0;
    std::string code;
    std::string message;
};

// The library's findings for one file, in the order the readers made them;
// `worst` gets the library's result (-1 when it could not finish).
std::vector<Finding> lint_file(const std::string &file, const char *dn_lists, int &worst);

// "FILE:LINE: error: message", or "FILE: error: message" without a line.
std::string format_text(const Finding &f);
// One JSON object: file, line, severity, code, message.
std::string format_json(const Finding &f);

// Prints the errors that make `file` unloadable on standard error.
void report_lint_errors(const std::string &file);

// The errors of `file` joined into one line without their lines, for a
// message of the tool's own about a file it made.
std::string lint_reasons(const std::string &file);

// Credentials without AURI match nobody, yet the writers leave them out, so a
// written ACL would let more in than the one read. False, after naming each
// such entry, when `acl` holds one; `show` only warns.
bool refuse_widening(const char *command, const TOLVkoblAcl *acl);
void warn_widening(const char *command, const TOLVkoblAcl *acl);

} // namespace cli

#endif
