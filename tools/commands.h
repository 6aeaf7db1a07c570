// SPDX-License-Identifier: Apache-2.0
// The entry point of each command of the tolvanex tool; main dispatches.
#ifndef TOLVANEX_TOOL_COMMANDS_H
#define TOLVANEX_TOOL_COMMANDS_H

#include "cli.h"
#include "lookup.h"

namespace cli {

int cmd_check(const Args &args);
int cmd_test(const Args &args);
int cmd_dnlist(const Args &args);
int cmd_edit(const std::string &name, const Args &args);

// check's options, for the cases of a test file.
const CommandSpec &check_spec();

// What the ACL governing `path` grants the user `who`; with an explanation,
// check --explain's lines are printed first. Nothing, with the reason on
// standard error, when no decision can be had.
std::optional<TOLVkoblPerm> decide(const char *command, const std::string &path, bool xacml,
                                   const UserOptions &who, bool with_explanation);
int cmd_show(const Args &args);
int cmd_convert(const Args &args);
int cmd_htcp(const Args &args);
int cmd_lint(const Args &args);
int cmd_coding(const std::string &name, const Args &args);
int cmd_dn(const Args &args);
int cmd_who(const Args &args);
int cmd_audit(const Args &args);

} // namespace cli

#endif
