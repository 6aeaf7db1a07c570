// SPDX-License-Identifier: Apache-2.0
// What every command of the tolvanex tool shares: its exit statuses, the one
// reader of command-line arguments, usage errors and permission names.
#ifndef TOLVANEX_TOOL_CLI_H
#define TOLVANEX_TOOL_CLI_H

#include <tolvanex.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Exit statuses. Each has one meaning across all commands.
enum Exit : int {
    kOk = 0,     // the answer is yes: granted, clean, passed, written
    kNo = 1,     // the answer is no: nothing granted, a permission missing, a test failed, warnings
    kCannot = 2, // no answer: no ACL governs, it cannot be loaded or written, a lint error
    kNoReply = 3,  // HTCP: no reply in time
    kBadReply = 4, // HTCP: the reply does not parse
    kUsage = 64,   // the command line is wrong
};

using Args = std::vector<std::string>;

// One option a command takes. `needs` names the value ("a file name"), or is
// null for a flag; options not `repeatable` may be given once.
struct OptionSpec {
    std::string_view name;
    std::string_view alias = {};
    const char *needs = nullptr;
    bool repeatable = false;
};

struct CommandSpec {
    const char *name;
    const char *help;
    std::span<const OptionSpec> options;
    // Text that looks like an option is an operand unless this command knows it.
    const char *unknown_hint = nullptr;
};

// The options and operands of one command line.
class Parsed {
  public:
    bool has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    const std::vector<std::string> &operands() const { return operands_; }

  private:
    friend std::optional<int> parse(const CommandSpec &, const Args &, Parsed &);
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> operands_;
};

// Reads `args` against `spec`: -h/--help prints the command's help, -v/--verbose
// turns on the library's diagnostics, "--" ends the options, and "--name=value"
// stands for "--name value". An exit status when the command must stop there.
std::optional<int> parse(const CommandSpec &spec, const Args &args, Parsed &out);

// Sends the library's reports to standard error.
void enable_verbose();

// Prints a usage error with a one-line hint; returns kUsage.
int usage_error(const char *command, const std::string &message);

// Base 10 within [lo, hi].
bool parse_int(const std::string &text, long lo, long hi, long &out);

// "read list", "none", and unknown bits in hexadecimal.
std::string perm_names(TOLVkoblPerm perm);

// The permission bits of names given one by one or comma-separated; false
// with the unknown name in `bad`.
bool perms_from_names(const std::vector<std::string> &names, TOLVkoblPerm &perms, std::string &bad);

// PATH made absolute against the working directory, so no answer depends on
// where the tool is run from; repeated slashes written once, and a
// directory's trailing slash dropped.
std::string absolute_path(const std::string &path);

// `name` with each run of slashes written as one.
std::string clean_name(std::string_view name);

// Flushes standard output; kOk, or kCannot when it could not be written.
int flush_stdout();

} // namespace cli

#endif
