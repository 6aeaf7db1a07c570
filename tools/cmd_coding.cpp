// SPDX-License-Identifier: Apache-2.0
// urlencode, mildencode and urldecode: the library's URL coding on the
// command line, for arguments or for each line of standard input.
#include "commands.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

constexpr const char *kCodingHelp =
    "Usage: tolvanex urlencode|mildencode|urldecode [TEXT...]\n"
    "Print each TEXT encoded or decoded, one a line; with no TEXT, do so for\n"
    "each line of standard input.\n"
    "\n"
    "  urlencode    escape all but letters, digits and - . _\n"
    "  mildencode   also keep / = @ and write a space as + (credential values)\n"
    "  urldecode    undo either encoding\n";

// Works for any of the three coders, since each returns an allocated string, or null on failure,
// that is freed here after printing. Write errors are not looked at line by line; the flush at the
// end of cmd_coding settles the status.
bool emit(char *(*code)(const char *), const char *text) {
    char *out = code(text);
    if (out == nullptr) {
        std::fprintf(stderr, "tolvanex: out of memory\n");
        return false;
    }
    std::fputs(out, stdout);
    std::fputc('\n', stdout);
    std::free(out);
    return true;
}

} // namespace

// Any name other than the first two selects decoding, so the caller must pass only the three
// command names. The spec is built on each call because it borrows the name it was given.
int cmd_coding(const std::string &name, const Args &args) {
    char *(*code)(const char *) = name == "urlencode"    ? TOLVhttpUrlEncode
                                  : name == "mildencode" ? TOLVhttpUrlMildencode
                                                         : TOLVhttpUrlDecode;
    const CommandSpec spec{name.c_str(), kCodingHelp, {}, " (put -- before TEXT)"};
    Parsed p;
    if (std::optional<int> stop = parse(spec, args, p)) return *stop;
    if (!p.operands().empty()) {
        for (const std::string &t : p.operands())
            if (!emit(code, t.c_str())) return kCannot;
    } else {
        char *line = nullptr;
        std::size_t cap = 0;
        ssize_t n;
        // getline reuses and grows one buffer, so it is freed once, after the loop or on the early
        // return.
        while ((n = getline(&line, &cap, stdin)) >= 0) {
            // Only the line's end is cut: "a b\n" has n = 4 and becomes "a b". A last line without
            // a newline is kept whole.
            if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
            if (!emit(code, line)) {
                std::free(line);
                return kCannot;
            }
        }
        std::free(line);
    }
    return flush_stdout();
}

} // namespace cli
