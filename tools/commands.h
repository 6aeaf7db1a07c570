// The entry point of each command of the tolvanex tool; main dispatches.
#ifndef TOLVANEX_TOOL_COMMANDS_H
#define TOLVANEX_TOOL_COMMANDS_H

#include "cli.h"

namespace cli {

int cmd_check(const Args &args);
int cmd_show(const Args &args);
int cmd_convert(const Args &args);
int cmd_htcp(const Args &args);
int cmd_lint(const Args &args);
int cmd_coding(const std::string &name, const Args &args);

} // namespace cli

#endif
