// SPDX-License-Identifier: Apache-2.0
// test: policy tests. Each line of a test file is a case, a path and a user
// as check takes them and the permissions expected; every case is decided
// against the tree, and each one that fails is shown with its explanation.
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Runs each FILE as a list of cases and counts how they end. run_file takes a line along a fixed
// path: split_words cuts it, the words after => become an Expectation, those before it go through
// check's own option parsing, and decide yields the permissions that meets compares. A step that
// cannot go on reports the line as broken, and the next line is tried. One Totals is shared by the
// files, and cmd_test turns it into the summary and the exit status.
constexpr const char *kTestHelp =
    "Usage: tolvanex test FILE...\n"
    "Run the policy tests in each FILE: one case a line,\n"
    "\n"
    "  PATH [check options] => EXPECTED\n"
    "\n"
    "where EXPECTED is the exact set granted (permission names, or none), or\n"
    "+PERM and -PERM terms for what must and must not be granted. A relative\n"
    "PATH, --cert file or --dn-lists directory is taken from FILE's directory.\n"
    "A word after PATH that is no option is named as an error. Words may be\n"
    "quoted with \" or '; # starts a comment. Each failing case is printed\n"
    "with its explained decision, then a summary.\n"
    "\n"
    "Exit status: 0 every case passed, 1 some failed, 2 a case could not be\n"
    "read or decided, 64 usage error.\n";

constexpr CommandSpec kTest{"test", kTestHelp, {}};

// Splits a line into words: white space separates, quotes group, a
// backslash in double quotes escapes; an unquoted # ends the line.
bool split_words(const std::string &line, std::vector<std::string> &words, std::string &why) {
    std::string word;
    // Kept apart from word being empty, so that '' or "" still yields a word, an empty one.
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Inside a word # is an ordinary character: a#b is one word.
        if (c == '#' && !in_word) break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) words.push_back(word), word.clear(), in_word = false;
            continue;
        }
        in_word = true;
        if (c == '"' || c == '\'') {
            const char quote = c;
            // Quoted text joins what touches it, so a"b c"d is the single word ab cd. The loop
            // stops on the closing quote, which the outer loop then steps over.
            for (++i; i < line.size() && line[i] != quote; ++i) {
                // Drops the backslash and takes the next character as it is, so \" does not close
                // the quotes. In single quotes a backslash is plain text.
                if (quote == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i];
            }
            if (i >= line.size()) {
                why = std::string("unterminated ") + quote;
                return false;
            }
            continue;
        }
        word += c;
    }
    if (in_word) words.push_back(word);
    return true;
}

// With exact set, perms is the whole answer and refused stays 0; otherwise both hold only the
// permissions the terms name, and the rest are free.
struct Expectation {
    bool exact = true;
    TOLVkoblPerm perms = 0;   // exact set, or what must be granted
    TOLVkoblPerm refused = 0; // what must not be granted
};

bool read_expectation(const std::vector<std::string> &terms, Expectation &e, std::string &why) {
    if (terms.empty()) {
        why = "nothing expected after =>";
        return false;
    }
    // The first term settles the form for all of them. Indexing an empty word is defined and gives
    // a null character, so it counts as unsigned and is turned down below as no permission.
    bool signed_terms = terms[0][0] == '+' || terms[0][0] == '-';
    e.exact = !signed_terms;
    for (const std::string &t : terms) {
        bool is_signed = t[0] == '+' || t[0] == '-';
        if (is_signed != signed_terms) {
            why = "mix of exact names and +/- terms";
            return false;
        }
        std::string name = is_signed ? t.substr(1) : t;
        TOLVkoblPerm p = 0;
        std::string bad;
        // Names go in one at a time so that the message can quote the term at fault.
        if (name.empty() || !perms_from_names({name}, p, bad)) {
            why = "'" + t + "' is no permission";
            return false;
        }
        (t[0] == '-' ? e.refused : e.perms) |= p;
    }
    return true;
}

std::string describe(const Expectation &e) {
    if (e.exact) return perm_names(e.perms);
    std::string out;
    // Walks the permissions bit by bit, so the terms come out in a fixed order whatever order the
    // case used.
    for (int bit = TOLV_PERM_READ; bit <= TOLV_PERM_ADMIN; bit <<= 1) {
        if ((e.perms & bit) != 0)
            out += std::string(out.empty() ? "" : " ") + "+" + perm_names(bit);
        if ((e.refused & bit) != 0)
            out += std::string(out.empty() ? "" : " ") + "-" + perm_names(bit);
    }
    return out;
}

bool meets(const Expectation &e, TOLVkoblPerm granted) {
    if (e.exact) return granted == e.perms;
    // With +read, a grant of read and write passes, while the exact form read would fail it. With
    // only - terms perms is 0 and the first half holds by itself.
    return (granted & e.perms) == e.perms && (granted & e.refused) == 0;
}

std::string relative_to(const std::string &base, const std::string &path) {
    // An empty path stays empty instead of turning into the base directory. A base of "" stands
    // for the root and gives "/name".
    return path.empty() || path[0] == '/' ? path : base + "/" + path;
}

struct Totals {
    // A file that cannot be read adds to broken but not to cases, so the three outcomes can add up
    // to more than cases.
    int cases = 0, passed = 0, failed = 0, broken = 0;
};

// The whole test file; nothing for anything but a regular file, which is
// never opened in a way that could wait (a FIFO without a writer), and for a
// file that cannot be read to its end.
std::optional<std::string> read_test_file(const std::string &file) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::string> text;
    // Asks about the open descriptor, not the name, so the file checked is the one read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // An empty file yields an empty string, which the caller can tell from a failure.
        text.emplace();
        char piece[65536];
        for (;;) {
            ssize_t n = read(fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            // Drops what was read so far, so that half a file is not run as if it were whole.
            if (n < 0) text.reset();
            if (n <= 0) break;
            text->append(piece, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return text;
}

void run_file(const std::string &file, Totals &totals) {
    std::optional<std::string> text = read_test_file(file);
    if (!text) {
        std::printf("%s: error: cannot be read\n", file.c_str());
        ++totals.broken;
        return;
    }
    const std::string absolute = absolute_path(file);
    const std::string base = absolute.substr(0, absolute.rfind('/'));
    const std::string_view all = *text;
    std::size_t at = 0;
    for (int number = 1; at < all.size(); ++number) {
        // A last line without its newline is still a line.
        const std::size_t end = std::min(all.find('\n', at), all.size());
        const std::string line(all.substr(at, end - at));
        // Past a final newline this equals the size and the loop ends, so no extra empty line is
        // counted.
        at = end + 1;
        auto broken = [&](const std::string &why) {
            std::printf("%s:%d: error: %s\n", file.c_str(), number, why.c_str());
            ++totals.broken;
        };
        std::vector<std::string> words;
        std::string why;
        if (!split_words(line, words, why)) {
            // The line holds something, so it counts as a case even though it cannot be split;
            // blank and comment lines do not.
            ++totals.cases;
            broken(why);
            continue;
        }
        if (words.empty()) continue;
        ++totals.cases;
        // The arrow must be a word of its own: a=>b is not split. Quotes are gone by now, so a
        // quoted => is found as well.
        auto arrow = std::find(words.begin(), words.end(), "=>");
        if (arrow == words.end()) {
            broken("no => before the expected permissions");
            continue;
        }
        Expectation expected;
        if (!read_expectation(std::vector<std::string>(arrow + 1, words.end()), expected, why)) {
            broken(why);
            continue;
        }
        Parsed p;
        Args args(words.begin(), arrow);
        // The case's own options are read as check reads them; its usage
        // errors go to standard error with check's name.
        if (parse(check_spec(), args, p)) {
            broken("the case's options are not check's (see above)");
            continue;
        }
        // check's options include these two, but here the expectation takes the place of --need,
        // and a failing case is explained anyway.
        if (p.has("--need") || p.has("--explain")) {
            broken("--need and --explain have no place in a case");
            continue;
        }
        if (p.operands().empty() || p.operands()[0].empty()) {
            broken("the case names no PATH");
            continue;
        }
        if (p.operands().size() > 1) {
            broken("unexpected word '" + p.operands()[1] + "' after the PATH " + p.operands()[0] +
                   " (a case names one PATH; quote a word holding spaces)");
            continue;
        }
        UserOptions who;
        if (read_user_options("test", p, who, base)) {
            broken("the case's user options are wrong (see above)");
            continue;
        }
        if (who.dn_lists) {
            std::string dirs, rest = *who.dn_lists;
            for (std::size_t start = 0; start <= rest.size();) {
                std::size_t colon = rest.find(':', start);
                if (colon == std::string::npos) colon = rest.size();
                if (!dirs.empty()) dirs += ':';
                // With base /t, "x:/y" becomes "/t/x:/y": each directory is resolved by itself,
                // since the list as a whole is no path.
                dirs += relative_to(base, rest.substr(start, colon - start));
                start = colon + 1;
            }
            who.dn_lists = dirs;
        }
        const std::string path = relative_to(base, p.operands()[0]);
        std::optional<TOLVkoblPerm> granted = decide("test", path, p.has("--xacml"), who, false);
        if (!granted) {
            broken("no decision for " + path);
            continue;
        }
        if (meets(expected, *granted)) {
            ++totals.passed;
            continue;
        }
        ++totals.failed;
        std::printf("%s:%d: fail: %s: expected %s, granted %s\n", file.c_str(), number,
                    p.operands()[0].c_str(), describe(expected).c_str(),
                    perm_names(*granted).c_str());
        // Decides the same question again, this time with the explanation, which follows the fail
        // line. Passing cases stay silent.
        decide("test", path, p.has("--xacml"), who, true);
        std::printf("\n");
    }
}

} // namespace

int cmd_test(const Args &args) {
    const char *cmd = kTest.name;
    Parsed p;
    if (std::optional<int> stop = parse(kTest, args, p)) return *stop;
    if (p.operands().empty()) return usage_error(cmd, "missing FILE");
    Totals totals;
    for (const std::string &file : p.operands())
        run_file(file, totals);
    // The temporary string behind c_str() lasts until printf has returned.
    std::printf("%d cases: %d passed, %d failed%s\n", totals.cases, totals.passed, totals.failed,
                totals.broken != 0
                    ? (", " + std::to_string(totals.broken) + " could not be run").c_str()
                    : "");
    if (flush_stdout() != kOk) return kCannot;
    // Broken cases outweigh failed ones: with some cases undecided, the result is not a plain
    // failure.
    if (totals.broken != 0) return kCannot;
    return totals.failed != 0 ? kNo : kOk;
}

} // namespace cli
