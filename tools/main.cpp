// SPDX-License-Identifier: Apache-2.0
// tolvanex: the command-line face of the library, so that an administrator can
// ask "who may do what here, and why" without writing C. Dispatch and help;
// each command family lives in its own file. Public C interface only.
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifndef TOLVANEX_VERSION
#error "TOLVANEX_VERSION must be defined by the build"
#endif

namespace {

// Reads the options that stand before the command, picks the command by its exact name and hands
// it the arguments after that name, so options placed later are the command's own to parse. What a
// command returns becomes the exit status of the process. The library is initialised after the
// command name is known and before a command function runs. --help and --version return from
// inside the option loop and so do not reach that initialisation, while the word help prints the
// same text after it.
constexpr const char *kMainHelp =
    "Usage: tolvanex [-v] COMMAND [ARGS...]\n"
    "Ask the ACLs of a site who may do what, convert ACLs, and talk HTCP.\n"
    "\n"
    "Commands:\n"
    "  check PATH ...              permissions a user holds on PATH, and why\n"
    "  show PATH                   the ACL that governs PATH\n"
    "  who PATH                    who may do what on PATH\n"
    "  audit DIR                   who may do what everywhere under DIR\n"
    "  convert FILE --to LANG      an ACL file in the other language\n"
    "  lint [PATH...]              what the readers refuse, drop or never match\n"
    "  test FILE...                run policy tests: paths, users, permissions\n"
    "  grant|deny|revoke PATH ...  change the entry of a credential in an ACL\n"
    "  dnlist add|remove|show|which  keep the DN lists\n"
    "  dn DN|--cert FILE           a DN in the form ACLs hold and as servers give it\n"
    "  htcp nop|tst HOST[:PORT]    send an HTCP request and print the reply\n"
    "  urlencode [TEXT...]         URL-encode each TEXT (or each input line)\n"
    "  mildencode [TEXT...]        encode as credential values are encoded\n"
    "  urldecode [TEXT...]         decode URL-encoded text\n"
    "\n"
    "Options:\n"
    "  -v, --verbose   print the library's diagnostics on standard error\n"
    "  -h, --help      this help; 'tolvanex COMMAND --help' for a command\n"
    "  --version       the version of tolvanex\n"
    "\n"
    "Exit status: 0 yes (granted, written), 1 no (nothing granted), 2 no answer\n"
    "(no ACL governs PATH, it cannot be loaded or written), 64 usage error.\n";

} // namespace

int main(int argc, char **argv) {
    using namespace cli;
    // The options before the command are read from argv as it is, so that
    // --version and --help allocate nothing and touch little of the tool.
    int i = argc > 0 ? 1 : 0;
    // With argc 0 the body is not entered and argv is not read, so the call ends as a missing
    // COMMAND. For "tolvanex -v show /d" the loop passes index 1 and stops at 2.
    for (; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0) {
            enable_verbose();
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kMainHelp, stdout);
            return kOk;
        } else if (std::strcmp(a, "--version") == 0) {
            std::printf("tolvanex %s\n", TOLVANEX_VERSION);
            return flush_stdout();
        } else if (a[0] == '-' && a[1] != '\0') {
            // A lone "-" has no second character, so it does not come here: it is taken as the
            // command name and ends as an unknown command.
            return usage_error(nullptr, std::string("unknown option ") + a);
        } else {
            break;
        }
    }
    if (i >= argc) return usage_error(nullptr, "missing COMMAND");
    const std::string command = argv[i];
    // Starts one past the command name. When nothing follows the name, both pointers are argv +
    // argc and the list is empty.
    const Args rest(argv + i + 1, argv + argc);
    TOLVkoblInit();
    if (command == "check") return cmd_check(rest);
    if (command == "show") return cmd_show(rest);
    if (command == "convert") return cmd_convert(rest);
    if (command == "lint") return cmd_lint(rest);
    if (command == "test") return cmd_test(rest);
    if (command == "dnlist") return cmd_dnlist(rest);
    // One function serves the three verbs, so it needs the name as well as the arguments to know
    // which was asked for.
    if (command == "grant" || command == "deny" || command == "revoke")
        return cmd_edit(command, rest);
    if (command == "htcp") return cmd_htcp(rest);
    if (command == "dn") return cmd_dn(rest);
    if (command == "who") return cmd_who(rest);
    if (command == "audit") return cmd_audit(rest);
    if (command == "urlencode" || command == "mildencode" || command == "urldecode")
        return cmd_coding(command, rest);
    if (command == "help") {
        std::fputs(kMainHelp, stdout);
        return kOk;
    }
    // Names are compared whole and with case, so "Show" or "sho" ends here as a usage error.
    return usage_error(nullptr, "unknown command '" + command + "'");
}
