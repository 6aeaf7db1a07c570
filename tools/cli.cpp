// SPDX-License-Identifier: Apache-2.0
// The one reader of command-line arguments and the helpers all commands share.
#include "cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Must keep the signature of the library's hook, to which enable_verbose assigns it. The library
// passes a printf format with its arguments, and the newline is added here.
void log_to_stderr(const char *file, int line, int priority, const char *format, ...) {
    std::fprintf(stderr, "tolvanex: [%d] %s:%d: ", priority, file, line);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// Both spellings lead to the same spec, so parse can store a value under the main name. The
// pointer refers into the command's option table.
const OptionSpec *find_option(const CommandSpec &spec, std::string_view name) {
    for (const OptionSpec &o : spec.options)
        if (o.name == name || (!o.alias.empty() && o.alias == name)) return &o;
    return nullptr;
}

} // namespace

// The last value wins when a repeatable option is given several times. For a flag the result is an
// empty string, not nothing.
std::optional<std::string> Parsed::value(std::string_view name) const {
    auto it = values_.find(std::string(name));
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
}

std::vector<std::string> Parsed::values(std::string_view name) const {
    auto it = values_.find(std::string(name));
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

void enable_verbose() {
    TOLVerrorLogFunc = log_to_stderr;
}

std::optional<int> parse(const CommandSpec &spec, const Args &args, Parsed &out) {
    bool operands_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A lone "-" and an empty argument are operands too, being shorter than two characters.
        if (operands_only || a.size() < 2 || a[0] != '-') {
            out.operands_.push_back(a);
            continue;
        }
        if (a == "--") {
            operands_only = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(spec.help, stdout);
            return kOk;
        }
        if (a == "-v" || a == "--verbose") {
            enable_verbose();
            continue;
        }
        std::string spelled = a;
        std::optional<std::string> inline_value;
        // Only long options are split, and at the first "=", so --html=a=b gives the value a=b. An
        // argument such as -x=y is looked up whole.
        if (std::size_t eq = a.find('='); a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            spelled = a.substr(0, eq);
            inline_value = a.substr(eq + 1);
        }
        const OptionSpec *o = find_option(spec, spelled);
        // A flag written with a value, as in --lint=yes, is refused in the same way as an unknown
        // option.
        if (o == nullptr || (o->needs == nullptr && inline_value)) {
            std::string message = "unknown option " + a;
            if (spec.unknown_hint != nullptr) message += spec.unknown_hint;
            return usage_error(spec.name, message);
        }
        const std::string key(o->name);
        // The key is the main name, so an option given once by its name and once by its alias
        // still counts as given twice.
        if (!o->repeatable && out.values_.count(key) != 0)
            return usage_error(spec.name, spelled + " given twice");
        std::vector<std::string> &slot = out.values_[key];
        // A flag stores an empty string, which is what makes has() true for it.
        if (o->needs == nullptr) {
            slot.emplace_back();
        } else if (inline_value) {
            slot.push_back(*inline_value);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: in "--html --lint" the file name
            // is --lint.
            slot.push_back(args[++i]);
        } else {
            return usage_error(spec.name, spelled + " needs " + o->needs);
        }
    }
    return std::nullopt;
}

int usage_error(const char *command, const std::string &message) {
    if (command != nullptr) {
        std::fprintf(stderr, "tolvanex %s: %s\n", command, message.c_str());
        std::fprintf(stderr, "Try 'tolvanex %s --help'.\n", command);
    } else {
        std::fprintf(stderr, "tolvanex: %s\n", message.c_str());
        std::fprintf(stderr, "Try 'tolvanex --help'.\n");
    }
    return kUsage;
}

// errno is cleared first because strtol reports overflow through it and leaves it alone on
// success. Text left after the number, as in 12x, fails the test on end. On failure out keeps its
// old value. Leading blanks and a sign are accepted, as strtol does.
bool parse_int(const std::string &text, long lo, long hi, long &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Asks the library twice: without a buffer for the length, then to fill a string of that size. The
// extra byte passed the second time is for the null that std::string keeps room for.
std::string perm_names(TOLVkoblPerm perm) {
    if (perm == TOLV_PERM_NONE) return "none";
    // The library's words, as the server's log and TOLV_PERMS give them.
    std::string out(TOLVkoblPermWords(perm, nullptr, 0), '\0');
    TOLVkoblPermWords(perm, out.data(), out.size() + 1);
    // Bits above the low five are added as one hexadecimal number, so a set bit of value 32
    // appears as 0x20.
    unsigned rest = static_cast<unsigned>(perm) & ~31u;
    if (rest != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%x", rest);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// Adds bits to perms without clearing it, so the caller sets the starting value. When a name is
// unknown, the bits of the names before it have already been added.
bool perms_from_names(const std::vector<std::string> &names, TOLVkoblPerm &perms,
                      std::string &bad) {
    for (const std::string &list : names) {
        std::size_t start = 0;
        // For "read,list" the first comma is at 4 and the second search ends at the size, 9; start
        // then becomes 10 and the loop stops. Empty names, as in "read,,list", are skipped.
        while (start <= list.size()) {
            std::size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            std::string name = list.substr(start, comma - start);
            start = comma + 1;
            if (name.empty()) continue;
            TOLVkoblPerm p = TOLVkoblPermFromChar(name.c_str());
            if (p < 0) {
                bad = name;
                return false;
            }
            perms |= p;
        }
    }
    return true;
}

// Drops a slash that follows a slash already written, so //a///b/ becomes /a/b/. A single trailing
// slash stays.
std::string clean_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

namespace {

// A directory's trailing "/" names the same directory; a file's is kept, for
// it changes what the lookup finds.
std::string tidy(std::string path) {
    path = clean_name(path);
    // The size test keeps the root "/" from becoming empty. stat follows links, so a link to a
    // directory loses its trailing slash too.
    if (path.size() > 1 && path.back() == '/') {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path.pop_back();
    }
    return path;
}

// From /srv, "./a" gives /srv/a and "." gives /srv, while ".." parts are kept as written. If the
// working directory cannot be told, the path comes back relative.
std::string made_absolute(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return path;
    std::string out = cwd;
    std::free(cwd);
    std::string_view rest = path;
    // "./x" and "." name the working directory's own entries.
    while (rest.substr(0, 2) == "./")
        rest.remove_prefix(2);
    if (rest == "." || rest.empty()) return out;
    if (out.back() != '/') out += '/';
    out += rest;
    return out;
}

} // namespace

std::string absolute_path(const std::string &path) {
    return tidy(made_absolute(path));
}

// The error flag is tested as well, because an earlier printf may have failed while emptying the
// buffer, after which a last flush can still succeed.
int flush_stdout() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kOk : kCannot;
}

} // namespace cli
