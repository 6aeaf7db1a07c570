// tolvanex: the command-line face of the library, so that an administrator can
// ask "who may do what here, and why" without writing C. Public C interface only.
#include <tolvanex.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Exit statuses; 64 is the conventional one for a command-line usage error.
constexpr int kGranted = 0;
// Kept apart from kNoAcl so that a script can tell "the ACL was read and gives this user nothing"
// from "there was no decision". check returns kNoAcl also when a credential cannot be made.
constexpr int kNothingGranted = 1;
constexpr int kNoAcl = 2;
constexpr int kUsage = 64;
constexpr int kOk = 0;
// Shares the number 2 with kNoAcl: to the caller both mean that the command has no answer to give.
constexpr int kFailed = 2;
// This status and the next come from cmd_htcp only. They are spelled out as digits in kHtcpHelp,
// so a change here needs one there.
constexpr int kNoReply = 3;
constexpr int kBadReply = 4;

// Used by explain alone; the decision itself is the library's. The mask must agree with the
// library's own rule, or the explanation would contradict the "granted" line printed below it.
constexpr TOLVkoblPerm kWithheldFromEveryone = TOLV_PERM_WRITE | TOLV_PERM_ADMIN;

using Args = std::vector<std::string>;

constexpr const char *kMainHelp =
    "Usage: tolvanex [-v] COMMAND [ARGS...]\n"
    "Ask the ACLs of a site who may do what, convert ACLs, and talk HTCP.\n"
    "\n"
    "Commands:\n"
    "  check PATH ...              permissions a user holds on PATH, and why\n"
    "  show PATH                   the ACL that governs PATH\n"
    "  convert FILE --to LANG      an ACL file in the other language\n"
    "  htcp nop|tst HOST[:PORT]    send an HTCP request and print the reply\n"
    "  urlencode [TEXT...]         URL-encode each TEXT (or each input line)\n"
    "  mildencode [TEXT...]        encode as credential values are encoded\n"
    "  urldecode [TEXT...]         decode URL-encoded text\n"
    "\n"
    "Options:\n"
    "  -v, --verbose   print the library's diagnostics on standard error\n"
    "  -h, --help      this help; 'tolvanex COMMAND --help' for a command\n"
    "\n"
    "Exit status of check: 0 some permission granted, 1 none granted, 2 no ACL\n"
    "governs PATH or it cannot be loaded; 64 for a usage error in every command.\n";

constexpr const char *kCheckHelp =
    "Usage: tolvanex check PATH [--dn DN [--loa N]] [--fqan FQAN]... [--dns HOST]\n"
    "                      [--dn-lists DIRS] [--xacml] [--explain]\n"
    "Find the ACL file that governs PATH, load it, and print the permissions\n"
    "that it grants the user described by the options, and those it allows\n"
    "others.\n"
    "\n"
    "  --dn DN          the user's distinguished name, slash form (/C=XY/CN=Ann)\n"
    "  --loa N          level of assurance of that name (needs --dn)\n"
    "  --fqan FQAN      a VOMS attribute of the user; may be repeated\n"
    "  --dns HOST       the host the request comes from\n"
    "  --dn-lists DIRS  colon-separated DN-list directories (default: the\n"
    "                   TOLV_DN_LISTS variable, else the system directory)\n"
    "  --xacml          use the XACML lookup (directory ACLs only)\n"
    "  --explain        show, entry by entry, which line of the ACL decided\n"
    "\n"
    "Exit status: 0 some permission granted, 1 none, 2 no ACL governs PATH or\n"
    "it cannot be loaded, 64 usage error.\n";

constexpr const char *kShowHelp =
    "Usage: tolvanex show PATH [--xacml]\n"
    "Write the ACL that governs PATH on standard output, in the library's own\n"
    "ACL language, whichever language the file is in.\n"
    "\n"
    "  --xacml   use the XACML lookup (directory ACLs only)\n"
    "\n"
    "Exit status: 0 written, 2 no ACL governs PATH or it cannot be loaded,\n"
    "64 usage error.\n";

constexpr const char *kConvertHelp =
    "Usage: tolvanex convert FILE --to xacml --resource R [-o OUT]\n"
    "       tolvanex convert FILE --to kobl [-o OUT]\n"
    "Read an ACL file of either language and write it in the one named by\n"
    "--to, on standard output or into OUT.\n"
    "\n"
    "  --to LANG       xacml or kobl\n"
    "  --resource R    the resource the XACML policy is about (needed for xacml)\n"
    "  -o, --output F  write F instead of standard output\n"
    "\n"
    "Exit status: 0 written, 2 FILE cannot be loaded or OUT cannot be written,\n"
    "64 usage error.\n";

// The defaults named in this text are set elsewhere: the port in split_host_port, and the method,
// the minor version and the timeout in cmd_htcp. Change them together.
constexpr const char *kHtcpHelp =
    "Usage: tolvanex htcp nop|tst HOST[:PORT] [--uri U] [--method M]\n"
    "                     [--headers H] [--minor N] [--timeout S] [--trans-id N]\n"
    "Send an HTCP NOP or TST request over UDP (port 4827 unless given), wait\n"
    "for the reply with the same transaction id and print its fields.\n"
    "\n"
    "  --uri U        the URI to test (needed for tst)\n"
    "  --method M     request method of the TST (default GET)\n"
    "  --headers H    request headers of the TST, sent as given (default none)\n"
    "  --minor N      MINOR version byte to send (0 to 255, default 0)\n"
    "  --timeout S    seconds to wait for the reply (default 3)\n"
    "  --trans-id N   transaction id to send (default random)\n"
    "\n"
    "Exit status: 0 a reply was received and parsed, 2 HOST cannot be reached,\n"
    "3 no reply in time, 4 the reply does not parse, 64 usage error.\n";

constexpr const char *kCodingHelp =
    "Usage: tolvanex urlencode|mildencode|urldecode [TEXT...]\n"
    "Print each TEXT encoded or decoded, one a line; with no TEXT, do so for\n"
    "each line of standard input.\n"
    "\n"
    "  urlencode    escape all but letters, digits and - . _\n"
    "  mildencode   also keep / = @ and write a space as + (credential values)\n"
    "  urldecode    undo either encoding\n";

// Every report of the library, shown when -v is given.
void log_to_stderr(const char *file, int line, int priority, const char *format, ...) {
    // The report goes out in three pieces, since the variable arguments can only be passed on
    // through a va_list. The newline is added at the end, so a format needs none of its own.
    std::fprintf(stderr, "tolvanex: [%d] %s:%d: ", priority, file, line);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// Gives back kUsage so that callers can write "return usage_error(...)". A null command is for
// errors found by main, and it also turns the hint to the general help. Both lines go to standard
// error, leaving standard output to results.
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

// Walks one command's arguments: options with values, flags and operands.
class ArgReader {
  public:
    // Keeps a reference, not a copy: the argument list must outlive the reader. The commands pass
    // their own parameter, which main holds until they return.
    ArgReader(const Args &args) : args_(args) {}
    // Must be false before any other method is called, because the others index the list without a
    // bounds check of their own.
    bool done() const { return i_ >= args_.size(); }
    const std::string &peek() const { return args_[i_]; }
    // A lone "-" is one character long and so counts as an operand, as does everything once "--"
    // has been consumed.
    bool is_option() const {
        return operands_only_ == false && peek().size() > 1 && peek()[0] == '-';
    }
    // Returns a copy and moves on, so an operand is gone from peek() afterwards. Errors about an
    // unwanted operand use peek() instead.
    std::string take() { return args_[i_++]; }
    // "--name VALUE" or "--name=VALUE"; sets missing when VALUE is absent.
    bool option(std::string_view name, std::string &value, bool &missing) {
        const std::string &a = args_[i_];
        if (a == name) {
            // The name did match, so the result is true although there is no value. `value` keeps
            // what it held before and the position does not move, so the caller has to test
            // `missing` before it uses either.
            if (i_ + 1 >= args_.size()) {
                missing = true;
                return true;
            }
            // The next argument is taken whatever it looks like, so "--loa -1" gives "-1" and
            // "--fqan --" gives "--" without ending the options.
            value = args_[i_ + 1];
            i_ += 2;
            return true;
        }
        // The character straight after the name must be "=", which keeps names that begin alike
        // apart: "--dn-lists=/a" is not taken for "--dn", because the character at index 4 is "-".
        // Short names such as -o take their value only as a separate argument.
        if (a.size() > name.size() + 1 && a.compare(0, name.size(), name) == 0 &&
            a[name.size()] == '=' && name.substr(0, 2) == "--") {
            value = a.substr(name.size() + 1);
            ++i_;
            return true;
        }
        return false;
    }
    // Matches the whole argument and consumes it only then, so a failed try leaves it for the next
    // test in the caller's chain.
    bool flag(std::string_view name) {
        if (args_[i_] != name) return false;
        ++i_;
        return true;
    }
    // The options every subcommand takes: -h/--help prints `help` and sets
    // `helped`; -v/--verbose sends the library's diagnostics to stderr.
    bool common_option(const char *help, bool &helped) {
        // True means the argument was dealt with. `helped` then tells the two cases apart: after
        // help the command must return, after -v it goes on with the next argument.
        if (flag("-h") || flag("--help")) {
            std::fputs(help, stdout);
            helped = true;
            return true;
        }
        if (flag("-v") || flag("--verbose")) {
            // This is a global of the library, so the setting holds for the rest of the process,
            // whichever command set it.
            TOLVerrorLogFunc = log_to_stderr;
            return true;
        }
        return false;
    }
    // "--" ends the options: everything after it is an operand.
    bool end_of_options() {
        // Has to be called before is_option(), which would see "--" as an option. Only the first
        // "--" is swallowed; a second one is an ordinary operand.
        if (operands_only_ || args_[i_] != "--") return false;
        operands_only_ = true;
        ++i_;
        return true;
    }

  private:
    const Args &args_;
    std::size_t i_ = 0;
    bool operands_only_ = false;
};

// Reads the whole text as a decimal number within lo to hi, both included. `out` is written only
// on success, so a default the caller put there survives a failure.
bool parse_int(const std::string &text, long lo, long hi, long &out) {
    if (text.empty()) return false;
    // strtol reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // A text with no digits leaves `end` at its start, so "abc" fails on the "a" and "7x" on the
    // "x". Leading blanks and a sign are accepted, as strtol skips them: "+7" is 7.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Names the set bits with single spaces between them. Each part adds its space only when something
// stands before it, so the text has none at either end.
std::string perm_names(TOLVkoblPerm perm) {
    if (perm == TOLV_PERM_NONE) return "none";
    std::string out;
    // Doubling the bit works only while the permission constants are single bits with READ the
    // lowest and ADMIN the highest.
    for (int bit = TOLV_PERM_READ; bit <= TOLV_PERM_ADMIN; bit <<= 1) {
        if ((perm & bit) == 0) continue;
        const char *name = TOLVkoblPermToChar(bit);
        if (!out.empty()) out += ' ';
        // A bit the library has no name for is shown as its decimal value, so it is not lost from
        // the list.
        out += name != nullptr ? name : std::to_string(bit);
    }
    // The mask 31 covers the low five bits. Anything above them is shown as one hexadecimal
    // number: a remainder of 0x60 is printed as "0x60", not as two words.
    unsigned rest = static_cast<unsigned>(perm) & ~31u;
    if (rest != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%x", rest);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// Gives text that can be passed to printf in every case. The pointer is either a literal or the
// credential's own string, so it must not be freed and lasts no longer than the credential.
const char *auri_text(const TOLVkoblCred *cred) {
    if (cred->auri == nullptr) return "(credential without AURI, held by nobody)";
    if (cred->auri[0] == '\0') return "(empty AURI)";
    return cred->auri;
}

// Owns the ACL and the user of one decision.
struct Decision {
    // The members may still be null at destruction: the ACL when loading failed, the user when no
    // credentials were given. The destructor passes them on as they are.
    TOLVkoblAcl *acl = nullptr;
    TOLVkoblUser *user = nullptr;
    // Allocated by the library's lookup and released with free(), so it must not be pointed at a
    // literal or at the buffer of a std::string.
    char *aclname = nullptr;
    // Hand a Decision on by reference: a copy would release the same three pointers a second time.
    ~Decision() {
        TOLVkoblAclFree(acl);
        TOLVkoblUserFree(user);
        std::free(aclname);
    }
};

// Hands a credential to the user, making the user with the first one.
bool give(TOLVkoblUser *&user, TOLVkoblCred *cred) {
    // Accepts null so that the result of typed_cred can be passed straight in; one test of give's
    // result then covers both steps.
    if (cred == nullptr) return false;
    if (user == nullptr) {
        user = TOLVkoblUserNew(cred);
        if (user == nullptr) {
            // No user was made to take the credential over, so it is still ours to free.
            TOLVkoblCredFree(cred);
            return false;
        }
        return true;
    }
    return TOLVkoblUserAddCred(user, cred) == 1;
}

// Makes a credential holding one name and value. It gives either a complete credential, which the
// caller then has to place or free, or null, with the half-made one already freed.
TOLVkoblCred *typed_cred(const char *type, const char *name, const std::string &value) {
    TOLVkoblCred *cred = TOLVkoblCredNew(type);
    if (cred == nullptr) return nullptr;
    if (TOLVkoblCredAddValue(cred, name, value.c_str()) != 1) {
        TOLVkoblCredFree(cred);
        return nullptr;
    }
    return cred;
}

// Loads the ACL governing path with the chosen lookup; prints why not.
bool load_governing(const char *command, const std::string &path, bool xacml, Decision &d) {
    // The flag picks the finder here and the loader below, and the two must stay a pair. The name
    // goes into `d` before it is tested, so the destructor releases it even when loading fails.
    d.aclname =
        xacml ? TOLVxacmlFileFindAclname(path.c_str()) : TOLVkoblFileFindAclname(path.c_str());
    if (d.aclname == nullptr) {
        std::fprintf(stderr, "tolvanex %s: no ACL governs %s\n", command, path.c_str());
        return false;
    }
    d.acl = xacml ? TOLVxacmlAclLoadFile(d.aclname) : TOLVkoblAclLoadFile(d.aclname);
    // A file that exists but does not load gets its own message, with its name. The caller returns
    // the same status for both failures, so the text is what tells them apart.
    if (d.acl == nullptr) {
        std::fprintf(stderr, "tolvanex %s: the ACL file %s cannot be loaded\n", command, d.aclname);
        return false;
    }
    return true;
}

// Replays the decision entry by entry, asking the library about each
// credential, so that the line that decided can be seen.
void explain(const TOLVkoblAcl *acl, const TOLVkoblUser *user) {
    // A null user stands for a request without credentials. It is also passed on as null to the
    // library below.
    if (user == nullptr) {
        std::printf("user: no credentials\n");
    } else {
        for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next) {
            if (c->nist_loa != 0)
                std::printf("user: %s (nist-loa %d)\n", auri_text(c), c->nist_loa);
            else
                std::printf("user: %s\n", auri_text(c));
        }
    }
    // The two totals are gathered and printed apart, and refusals are not subtracted here. The
    // final answer is the one cmd_check prints from the library.
    TOLVkoblPerm granted = 0, refused = 0;
    int number = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        ++number;
        std::printf("entry %d: allows %s; denies %s\n", number, perm_names(e->allowed).c_str(),
                    perm_names(e->denied).c_str());
        // Starts true and is narrowed by each credential, so an entry needs all of them; with no
        // credentials nothing narrows it and it applies.
        bool applies = true;
        // Also starts true, so an entry without credentials is treated like one whose credentials
        // are all kobl:any-user. A single other credential beside any-user makes it false.
        bool for_everyone = true;
        if (e->creds == nullptr) std::printf("  no credentials: applies to every user\n");
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next) {
            // The library is asked, rather than the two AURIs compared here, so that the lines
            // show its own idea of a match.
            bool held = TOLVkoblUserHasCred(user, c) == 1;
            std::printf("  %s %s\n", held ? "holds" : "lacks", auri_text(c));
            // The loop does not stop at the first miss: every credential gets its line, so a
            // reader sees all that is lacking.
            applies = applies && held;
            if (c->auri == nullptr || std::strcmp(c->auri, "kobl:any-user") != 0)
                for_everyone = false;
        }
        if (!applies) {
            std::printf("  does not apply: adds nothing\n");
            // Leaves both totals alone: an entry that does not apply refuses nothing either.
            continue;
        }
        TOLVkoblPerm add = e->allowed;
        // An entry for any-user that allows read and write prints write as withheld, and `add`
        // drops to read before it reaches the total. An entry that allows only read prints no such
        // line.
        if (for_everyone && (add & kWithheldFromEveryone) != 0) {
            std::printf("  %s withheld: an entry for everyone cannot grant them\n",
                        perm_names(add & kWithheldFromEveryone).c_str());
            add &= ~kWithheldFromEveryone;
        }
        granted |= add;
        // Denials are added whole: the withholding above touches only what an entry allows, so an
        // entry for everyone can still refuse write or admin.
        refused |= e->denied;
        std::printf("  applies: granted += %s; refused += %s\n", perm_names(add).c_str(),
                    perm_names(e->denied).c_str());
    }
    if (number == 0) std::printf("no entries: nothing is granted\n");
    std::printf("granted by entries: %s; refused by entries: %s\n", perm_names(granted).c_str(),
                perm_names(refused).c_str());
}

// Parses and checks the whole command line before it touches a file, so a usage error gives 64
// whatever the state of the ACL. Then it loads the ACL, builds the user one credential at a time
// and puts both to the library.
int cmd_check(const Args &args) {
    const char *cmd = "check";
    std::string path, dn, loa_text, dns, dn_lists, value;
    std::vector<std::string> fqans;
    // The flags tell an option given with an empty value from one not given at all. Testing the
    // strings alone would turn an empty --dn into a check without a name.
    bool have_path = false, have_dn = false, have_loa = false, have_dns = false;
    bool have_lists = false, xacml = false, want_explain = false;
    ArgReader r(args);
    while (!r.done()) {
        bool missing = false;
        if (r.end_of_options()) continue;
        if (r.is_option()) {
            // Help returns from inside the loop, before the tests for a missing PATH, so "check
            // --help" works with nothing else on the line.
            if (bool helped = false; r.common_option(kCheckHelp, helped)) {
                if (helped) return 0;
                continue;
            }
            if (r.flag("--xacml")) {
                xacml = true;
                continue;
            }
            if (r.flag("--explain")) {
                want_explain = true;
                continue;
            }
            std::string opt = r.peek();
            // The order of --dn, --dns and --dn-lists in this chain does not matter, since
            // option() compares the whole name.
            if (r.option("--dn", value, missing)) {
                if (missing) return usage_error(cmd, "--dn needs a distinguished name");
                if (have_dn) return usage_error(cmd, "--dn given twice");
                dn = value, have_dn = true;
            } else if (r.option("--loa", value, missing)) {
                if (missing) return usage_error(cmd, "--loa needs a number");
                // A repeated --loa replaces the earlier one, unlike --dn and --dns, where a second
                // value is refused. The text is converted only after the loop.
                loa_text = value, have_loa = true;
            } else if (r.option("--fqan", value, missing)) {
                if (missing) return usage_error(cmd, "--fqan needs an attribute");
                // Each value becomes a credential of its own, added in the order given.
                fqans.push_back(value);
            } else if (r.option("--dns", value, missing)) {
                if (missing) return usage_error(cmd, "--dns needs a host name");
                if (have_dns) return usage_error(cmd, "--dns given twice");
                dns = value, have_dns = true;
            } else if (r.option("--dn-lists", value, missing)) {
                if (missing) return usage_error(cmd, "--dn-lists needs directories");
                dn_lists = value, have_lists = true;
            } else {
                return usage_error(cmd, "unknown option " + opt);
            }
            continue;
        }
        if (have_path) return usage_error(cmd, "more than one PATH: " + r.peek());
        path = r.take(), have_path = true;
    }
    if (!have_path) return usage_error(cmd, "missing PATH");
    if (path.empty()) return usage_error(cmd, "PATH is empty");
    long loa = 0;
    if (have_loa && !have_dn) return usage_error(cmd, "--loa needs --dn");
    // The bounds are those of a 32-bit int, so the later cast to int keeps the value. The lower
    // one is written as a difference because 2147483648 does not fit a 32-bit long before the
    // minus is applied.
    if (have_loa && !parse_int(loa_text, -2147483647L - 1, 2147483647L, loa))
        return usage_error(cmd, "--loa needs a whole number, not '" + loa_text + "'");
    if (have_dn && dn.empty()) return usage_error(cmd, "--dn is empty");

    // From here on every return releases what has been loaded, through the destructor.
    Decision d;
    if (!load_governing(cmd, path, xacml, d)) return kNoAcl;

    // The DN credential is made the way a host makes it, so that it is
    // encoded exactly as the library encodes the names in ACL files.
    if (have_dn) {
        TOLVkoblCred *cred = typed_cred("person", "dn", dn);
        // Without --loa this sets 0, which explain leaves out of its listing. A null credential is
        // skipped here and reported by give on the next line.
        if (cred != nullptr) cred->nist_loa = static_cast<int>(loa);
        if (!give(d.user, cred)) {
            std::fprintf(stderr, "tolvanex check: cannot make the DN credential\n");
            // Ends without a decision rather than going on: an answer worked out from fewer
            // credentials than were given could differ from the one asked for.
            return kNoAcl;
        }
    }
    for (const std::string &f : fqans) {
        if (!give(d.user, typed_cred("voms", "fqan", f))) {
            std::fprintf(stderr, "tolvanex check: cannot make the FQAN credential\n");
            return kNoAcl;
        }
    }
    // typed_cred runs only when --dns was given, as the left side is tested first.
    if (have_dns && !give(d.user, typed_cred("dns", "hostname", dns))) {
        std::fprintf(stderr, "tolvanex check: cannot make the host credential\n");
        return kNoAcl;
    }
    // A user without a DN gains nothing from DN lists; the library knows.
    if (d.user != nullptr) TOLVkoblUserLoadDNlists(d.user, have_lists ? dn_lists.c_str() : nullptr);

    // With no credential options the user is still null here, so the question put to the library
    // is what a request without credentials may do.
    TOLVkoblPerm granted = TOLVkoblAclTestUser(d.acl, d.user);
    TOLVkoblPerm others = TOLVkoblAclTestexclUser(d.acl, d.user);
    std::printf("acl: %s\n", d.aclname);
    // Only prints. The two results above are already fixed, so --explain cannot change the answer
    // or the status.
    if (want_explain) explain(d.acl, d.user);
    std::printf("granted: %s\n", perm_names(granted).c_str());
    std::printf("others: %s\n", perm_names(others).c_str());
    // Any one permission is enough for status 0. A script that needs a particular permission has
    // to read the "granted" line.
    return granted != TOLV_PERM_NONE ? kGranted : kNothingGranted;
}

int cmd_show(const Args &args) {
    const char *cmd = "show";
    std::string path;
    bool have_path = false, xacml = false;
    ArgReader r(args);
    while (!r.done()) {
        if (r.end_of_options()) continue;
        if (r.is_option()) {
            if (bool helped = false; r.common_option(kShowHelp, helped)) {
                if (helped) return 0;
                continue;
            }
            if (r.flag("--xacml")) {
                xacml = true;
                continue;
            }
            // The option was not consumed by the tests above, so peek() still gives it for the
            // message.
            return usage_error(cmd, "unknown option " + r.peek());
        }
        if (have_path) return usage_error(cmd, "more than one PATH: " + r.peek());
        path = r.take(), have_path = true;
    }
    if (!have_path) return usage_error(cmd, "missing PATH");
    if (path.empty()) return usage_error(cmd, "PATH is empty");
    Decision d;
    if (!load_governing(cmd, path, xacml, d)) return kNoAcl;
    // Written only once the ACL has loaded, so a failure leaves standard output empty.
    std::fputs("<?xml version=\"1.0\"?>\n", stdout);
    TOLVkoblAclPrint(d.acl, stdout);
    // Output is buffered, so an error such as a full disk may show only at the flush. Its result
    // therefore decides the status.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

// Why the library would refuse a written policy: the subjects written for
// credentials with an AURI are not read back.
std::string unreadable_reason(const TOLVkoblAcl *acl) {
    // Counts every entry, also those skipped below, so the number in the message is the entry's
    // place in the ACL and agrees with the numbering in explain.
    int entry = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        ++entry;
        if (e->allowed == 0 && e->denied == 0) continue; // writes no rule
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
            if (c->auri != nullptr)
                return "entry " + std::to_string(entry) + " names the credential " +
                       (c->auri[0] != '\0' ? c->auri : "(empty AURI)");
    }
    // Empty means no such credential was found; cmd_convert then leaves out the bracketed reason.
    // Only the first one found is named.
    return "";
}

// Reads a written policy back with the library, the only sure test.
bool policy_reads_back(const TOLVkoblAcl *acl, const std::string &written,
                       const std::string &resource) {
    // A file name in `written` is a policy already saved, which is read where it lies. An empty
    // one means the policy went to standard output, so a temporary copy is saved, read and
    // removed.
    std::string file = written;
    if (file.empty()) {
        const char *dir = std::getenv("TMPDIR");
        // mkstemp needs the six X at the end and overwrites them in place, which is why it gets
        // the string's own buffer. An empty TMPDIR counts as unset.
        file = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/tolvanex.XXXXXX";
        int fd = mkstemp(file.data());
        if (fd < 0) return true; // cannot tell; say nothing
        // Only the name is needed, since the library opens the file by name for both writing and
        // reading. The file stays in place, so the name stays taken.
        close(fd);
        // A copy that cannot be saved says nothing about the policy, so the answer is true and no
        // warning follows. True thus means "read back, or could not be tried".
        if (TOLVxacmlAclSave(acl, file.c_str(), resource.c_str()) != 1) {
            unlink(file.c_str());
            return true;
        }
    }
    TOLVkoblAcl *back = TOLVxacmlAclLoadFile(file.c_str());
    // The test is on `written`, not on `file`: only the temporary copy is removed, not the output
    // the user asked for.
    if (written.empty()) unlink(file.c_str());
    TOLVkoblAclFree(back);
    return back != nullptr;
}

// Checks the options against each other, loads FILE, writes it in the other form and, for XACML,
// tests the result by reading it back. The status is collected on the way so that the ACL is freed
// in one place.
int cmd_convert(const Args &args) {
    const char *cmd = "convert";
    std::string file, to, resource, output, value;
    bool have_file = false, have_to = false, have_resource = false, have_output = false;
    ArgReader r(args);
    while (!r.done()) {
        bool missing = false;
        if (r.end_of_options()) continue;
        if (r.is_option()) {
            if (bool helped = false; r.common_option(kConvertHelp, helped)) {
                if (helped) return 0;
                continue;
            }
            // Kept for the messages, so that they name the option in the spelling used, -o or
            // --output.
            std::string opt = r.peek();
            if (r.option("--to", value, missing)) {
                if (missing) return usage_error(cmd, "--to needs xacml or kobl");
                to = value, have_to = true;
            } else if (r.option("--resource", value, missing)) {
                if (missing) return usage_error(cmd, "--resource needs a value");
                resource = value, have_resource = true;
            } else if (r.option("-o", value, missing) || r.option("--output", value, missing)) {
                if (missing) return usage_error(cmd, opt + " needs a file name");
                output = value, have_output = true;
            } else {
                return usage_error(cmd, "unknown option " + opt);
            }
            continue;
        }
        if (have_file) return usage_error(cmd, "more than one FILE: " + r.peek());
        file = r.take(), have_file = true;
    }
    if (!have_file) return usage_error(cmd, "missing FILE");
    if (!have_to) return usage_error(cmd, "missing --to xacml or --to kobl");
    bool to_xacml = to == "xacml";
    if (!to_xacml && to != "kobl")
        return usage_error(cmd, "--to takes xacml or kobl, not '" + to + "'");
    if (to_xacml && !have_resource) return usage_error(cmd, "--to xacml needs --resource");
    // Refused rather than ignored, as the resource has no place in the other output.
    if (!to_xacml && have_resource)
        return usage_error(cmd, "--resource applies to --to xacml only");
    // An empty name must stop here: policy_reads_back takes an empty name to mean standard output.
    if (have_output && output.empty()) return usage_error(cmd, "the output file name is empty");

    // Held in a plain pointer, so a return added between the null test and TOLVkoblAclFree would
    // have to free it as well.
    TOLVkoblAcl *acl = TOLVkoblAclLoadFile(file.c_str());
    if (acl == nullptr) {
        std::fprintf(stderr, "tolvanex convert: %s cannot be loaded as an ACL\n", file.c_str());
        return kFailed;
    }
    int status = kOk;
    if (to_xacml) {
        if (have_output) {
            if (TOLVxacmlAclSave(acl, output.c_str(), resource.c_str()) != 1) status = kFailed;
        } else {
            std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stdout);
            TOLVxacmlAclPrint(acl, stdout, resource.c_str());
        }
        // Skipped when the save failed, as there is then nothing to test. A policy that does not
        // read back brings a warning only: the status stays kOk and the output stays.
        if (status == kOk && !policy_reads_back(acl, have_output ? output : "", resource)) {
            // When no entry explains the failure the text is empty, and the brackets are dropped
            // with it so that the sentence still reads whole.
            std::string why = unreadable_reason(acl);
            std::fprintf(
                stderr,
                "tolvanex convert: warning: the library cannot read this policy back%s%s%s, "
                "so it would refuse every request under it\n",
                why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
        }
    } else if (have_output) {
        if (TOLVkoblAclSave(acl, output.c_str()) != 1) status = kFailed;
    } else {
        std::fputs("<?xml version=\"1.0\"?>\n", stdout);
        TOLVkoblAclPrint(acl, stdout);
    }
    TOLVkoblAclFree(acl);
    // Only the two saves into OUT set a failure before this point, so `output` is a real name
    // here. Errors on standard output are found by the flush below.
    if (status != kOk) {
        std::fprintf(stderr, "tolvanex convert: cannot write %s\n", output.c_str());
        return status;
    }
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

// --- HTCP -------------------------------------------------------------------

double now_seconds() {
    timespec ts{};
    // The monotonic clock does not follow changes of the system time, so setting the clock during
    // a wait leaves the timeout as it was. Only differences between two results mean anything.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The id ties a reply to its request. When the kernel gives no full random value, the process id
// mixed with the time still keeps two processes started in the same second apart.
unsigned random_trans_id() {
    unsigned id = 0;
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
        id = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::time(nullptr));
    return id;
}

// Shows a counted string's text line by line, non-printing bytes escaped.
void print_countstr(const char *label, const TOLVhtcpCountstr *s) {
    // A null pointer stands for a field the message does not have, and nothing is printed for it.
    // An empty field, by contrast, prints its label with 0 bytes.
    if (s == nullptr) return;
    // The high byte comes first: 1 and 4 give 256 + 4 = 260. The text follows directly after these
    // two bytes and has no terminator, so this length is its only bound.
    unsigned len = static_cast<unsigned>(s->length_msb) << 8 | s->length_lsb;
    const unsigned char *text = reinterpret_cast<const unsigned char *>(s) + 2;
    std::printf("%s: %u bytes\n", label, len);
    std::string line;
    // Prints the line gathered so far and empties it for the next one. It is also what prints an
    // empty line within the text.
    auto flush = [&line] {
        std::printf("  %s\n", line.c_str());
        line.clear();
    };
    for (unsigned i = 0; i < len; ++i) {
        unsigned char c = text[i];
        if (c == '\n') {
            flush();
        } else if (c == '\r' && i + 1 < len && text[i + 1] == '\n') {
            // CR LF ends a header line.
        } else if (c < 0x20 || c >= 0x7f) {
            // An escape is four characters and a terminator, such as \x0D for a CR without an LF
            // after it, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            line += buf;
        } else {
            line += static_cast<char>(c);
        }
    }
    // Prints a last line that has no LF. Text that ends in LF leaves nothing here, so no blank
    // line is added after it.
    if (!line.empty()) flush();
}

// For display only. The caller prints the number beside the name, so an opcode outside this list
// can still be identified.
const char *opcode_name(unsigned opcode) {
    switch (opcode) {
    case 0:
        return "NOP";
    case 1:
        return "TST";
    case 2:
        return "MON";
    case 3:
        return "SET";
    case 4:
        return "CLR";
    default:
        return "unknown";
    }
}

bool split_host_port(const std::string &target, std::string &host, std::string &port) {
    // Set first, so the branches below change it only when the target names a port.
    port = "4827";
    if (!target.empty() && target[0] == '[') {
        // For "[::1]:4828" the bracket is at 4, so the host is the three characters from 1, "::1",
        // and the port starts at 6. Anything but ":" after the bracket is refused.
        std::size_t close = target.find(']');
        if (close == std::string::npos) return false;
        host = target.substr(1, close - 1);
        if (close + 1 < target.size()) {
            if (target[close + 1] != ':') return false;
            port = target.substr(close + 2);
        }
    } else {
        std::size_t colon = target.rfind(':');
        // True when there is exactly one colon, the first being also the last. "h:80" is split,
        // while "::1" has two and is kept whole as the host.
        if (colon != std::string::npos && target.find(':') == colon) {
            host = target.substr(0, colon);
            port = target.substr(colon + 1);
        } else {
            host = target; // no port, or a bare IPv6 address
        }
    }
    // The number is only checked and then dropped, because getaddrinfo takes the port as text. An
    // empty port, as in "h:", fails this check.
    long p = 0;
    return !host.empty() && parse_int(port, 1, 65535, p);
}

// Checks everything on the command line, builds the request, sends it as one datagram and waits
// for the reply that carries its id. The socket is a bare descriptor, so each return after it is
// opened has to close it first.
int cmd_htcp(const Args &args) {
    const char *cmd = "htcp";
    std::string op, target, uri, method = "GET", headers, minor_text, timeout_text, id_text;
    std::string value;
    bool have_op = false, have_target = false, have_uri = false, have_method = false;
    bool have_headers = false, have_minor = false, have_timeout = false, have_id = false;
    ArgReader r(args);
    while (!r.done()) {
        bool missing = false;
        if (r.end_of_options()) continue;
        if (r.is_option()) {
            if (bool helped = false; r.common_option(kHtcpHelp, helped)) {
                if (helped) return 0;
                continue;
            }
            std::string opt = r.peek();
            if (r.option("--uri", value, missing)) {
                uri = value, have_uri = true;
            } else if (r.option("--method", value, missing)) {
                method = value, have_method = true;
            } else if (r.option("--headers", value, missing)) {
                headers = value, have_headers = true;
            } else if (r.option("--minor", value, missing)) {
                minor_text = value, have_minor = true;
            } else if (r.option("--timeout", value, missing)) {
                timeout_text = value, have_timeout = true;
            } else if (r.option("--trans-id", value, missing)) {
                id_text = value, have_id = true;
            } else {
                return usage_error(cmd, "unknown option " + opt);
            }
            // One test serves every option in the chain. The string just assigned holds an old
            // value when `missing` is set, and returning here keeps it from being used.
            if (missing) return usage_error(cmd, opt + " needs a value");
            continue;
        }
        if (!have_op) {
            // The first operand is the request and the second the host. Options may stand before,
            // between or after them.
            op = r.take(), have_op = true;
        } else if (!have_target) {
            target = r.take(), have_target = true;
        } else {
            return usage_error(cmd, "unexpected argument " + r.peek());
        }
    }
    if (!have_op) return usage_error(cmd, "missing nop or tst");
    if (op != "nop" && op != "tst") return usage_error(cmd, "unknown request '" + op + "'");
    if (!have_target) return usage_error(cmd, "missing HOST");
    bool tst = op == "tst";
    if (tst && !have_uri) return usage_error(cmd, "tst needs --uri");
    if (!tst && (have_uri || have_method || have_headers))
        return usage_error(cmd, "--uri, --method and --headers apply to tst only");
    std::string host, port;
    if (!split_host_port(target, host, port))
        return usage_error(cmd, "HOST[:PORT] expected, not '" + target + "'");
    long minor = 0;
    if (have_minor && !parse_int(minor_text, 0, 255, minor))
        return usage_error(cmd, "--minor takes 0 to 255, not '" + minor_text + "'");
    double timeout = 3.0;
    if (have_timeout) {
        char *end = nullptr;
        timeout = std::strtod(timeout_text.c_str(), &end);
        // Written as !(timeout > 0) so that NaN, which strtod accepts, is refused too; "timeout <=
        // 0" would let it pass. The upper limit also refuses infinity and keeps the milliseconds
        // for poll, at most about 3600000, within an int.
        if (timeout_text.empty() || *end != '\0' || !(timeout > 0) || timeout > 3600)
            return usage_error(cmd, "--timeout takes seconds above 0, not '" + timeout_text + "'");
    }
    long id_long = 0;
    // The upper bound is the largest 32-bit unsigned value, so the cast below keeps every id that
    // is accepted.
    if (have_id && !parse_int(id_text, 0, 4294967295L, id_long))
        return usage_error(cmd, "--trans-id takes 0 to 4294967295, not '" + id_text + "'");
    unsigned trans_id = have_id ? static_cast<unsigned>(id_long) : random_trans_id();

    char *message = nullptr;
    int length = 0;
    int made = tst ? TOLVhtcpTSTrequestMake(&message, &length, trans_id, method.c_str(),
                                            uri.c_str(), headers.c_str())
                   : TOLVhtcpNOPrequestMake(&message, &length, trans_id);
    // The minimum length also guards the steps below, which write byte 3 and compare bytes 8 to 11
    // of the request.
    if (made != TOLV_RET_OK || length < 14) {
        std::fprintf(stderr, "tolvanex htcp: the request cannot be built\n");
        // The buffer is freed only if the library reported success; after a failure the pointer is
        // left alone.
        std::free(made == TOLV_RET_OK ? message : nullptr);
        return kFailed;
    }
    // Some caches read only minor version 1 and later in the RFC layout.
    message[3] = static_cast<char>(minor);
    // The copy owns its bytes, so the library's buffer can go at once and the many returns below
    // need not free it. It stays in use for comparing the ids.
    std::string request(message, static_cast<std::size_t>(length));
    std::free(message);

    addrinfo hints{};
    // Admits IPv4 and IPv6 alike; the loop below takes the first address that works.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (gai != 0) {
        // getaddrinfo returns its own error codes, so they are turned into text by gai_strerror,
        // not by strerror.
        std::fprintf(stderr, "tolvanex htcp: %s: %s\n", host.c_str(), gai_strerror(gai));
        return kFailed;
    }
    int fd = -1;
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        // Connecting a datagram socket sends nothing. It fixes the peer, so that send and recv
        // need no address, datagrams from other addresses are not delivered, and a refused port
        // can be reported as an error.
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        std::fprintf(stderr, "tolvanex htcp: cannot reach %s port %s: %s\n", host.c_str(),
                     port.c_str(), std::strerror(errno));
        return kFailed;
    }
    // A datagram goes out whole or not at all, so there is no loop for a remainder.
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        std::fprintf(stderr, "tolvanex htcp: cannot send to %s port %s: %s\n", host.c_str(),
                     port.c_str(), std::strerror(errno));
        close(fd);
        return kFailed;
    }

    // Larger than the payload a UDP datagram can carry over IPv4, so such a reply is not cut
    // short.
    std::vector<char> reply(65536);
    // Fixed once, before the loop, so that interruptions and replies to other requests do not
    // lengthen the wait.
    double deadline = now_seconds() + timeout;
    for (;;) {
        double left = deadline - now_seconds();
        if (left <= 0) {
            std::fprintf(stderr,
                         "tolvanex htcp: no reply with transaction id %u from %s port %s "
                         "within %g s\n",
                         trans_id, host.c_str(), port.c_str(), timeout);
            close(fd);
            return kNoReply;
        }
        pollfd pfd{fd, POLLIN, 0};
        // The cast rounds down and the added millisecond makes up for it: with 0.0004 s left, poll
        // waits 1 ms instead of returning at once again and again until the deadline.
        int ready = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        // Nothing has arrived, so the loop goes round and the deadline test at its top decides
        // whether to give up.
        if (ready <= 0) continue;
        ssize_t got = recv(fd, reply.data(), reply.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // On a connected datagram socket this is where a refusal by the host turns up, so the
            // wait ends early instead of running to the timeout.
            std::fprintf(stderr, "tolvanex htcp: no HTCP service at %s port %s: %s\n", host.c_str(),
                         port.c_str(), std::strerror(errno));
            close(fd);
            return kFailed;
        }
        int n = static_cast<int>(got);
        // Transaction ids are compared as the bytes sent, whatever their order.
        if (n >= 12 && std::memcmp(reply.data() + 8, request.data() + 8, 4) != 0) {
            std::fprintf(stderr, "tolvanex htcp: ignoring a reply to another transaction\n");
            // Waits on for what is left of the time. A datagram under 12 bytes is too short to
            // hold a whole id; it is not skipped here but goes to the parser, which ends the
            // command either way.
            continue;
        }
        close(fd);
        TOLVhtcpMessage m;
        // The first datagram to get this far settles the matter: if it does not parse, the command
        // ends with kBadReply and does not wait for another.
        if (TOLVhtcpMessageParse(&m, reply.data(), n) != TOLV_RET_OK) {
            std::fprintf(stderr,
                         "tolvanex htcp: the reply of %d bytes from %s port %s does "
                         "not parse as an HTCP message\n",
                         n, host.c_str(), port.c_str());
            return kBadReply;
        }
        std::printf("reply: %d bytes from %s port %s\n", n, host.c_str(), port.c_str());
        // This is the length the message states about itself. The line above gives the bytes
        // received, so a difference between the two can be seen.
        std::printf("length: %u\n",
                    static_cast<unsigned>(m.total_length_msb) << 8 | m.total_length_lsb);
        std::printf("version: %u.%u\n", m.version_major, m.version_minor);
        std::printf("opcode: %u %s\n", m.opcode, opcode_name(m.opcode));
        std::printf("response: %u\n", m.response);
        std::printf("rr: %u\n", m.rr);
        std::printf("f1: %u\n", m.f1);
        std::printf("trans-id: %u%s\n", m.trans_id,
                    m.trans_id == trans_id ? " (matches the request)" : "");
        // These calls need no tests around them, since print_countstr prints nothing for a field
        // that is null.
        print_countstr("method", m.method);
        print_countstr("uri", m.uri);
        print_countstr("version-string", m.version);
        print_countstr("req-hdrs", m.req_hdrs);
        print_countstr("resp-hdrs", m.resp_hdrs);
        print_countstr("entity-hdrs", m.entity_hdrs);
        print_countstr("cache-hdrs", m.cache_hdrs);
        return std::fflush(stdout) == 0 ? kOk : kFailed;
    }
}

// --- URL coding -------------------------------------------------------------

int cmd_coding(const std::string &name, const Args &args) {
    // The three coders share one signature, so the name is looked at only here. Any name but the
    // first two decodes, which relies on main to pass no others.
    char *(*code)(const char *) = name == "urlencode"    ? TOLVhttpUrlEncode
                                  : name == "mildencode" ? TOLVhttpUrlMildencode
                                                         : TOLVhttpUrlDecode;
    std::vector<std::string> texts;
    bool operands_only = false;
    for (const std::string &a : args) {
        if (!operands_only && a == "--") {
            operands_only = true;
        } else if (!operands_only && (a == "-h" || a == "--help")) {
            std::fputs(kCodingHelp, stdout);
            return 0;
        } else if (!operands_only && (a == "-v" || a == "--verbose")) {
            TOLVerrorLogFunc = log_to_stderr;
        } else if (!operands_only && a.size() > 1 && a[0] == '-') {
            // Text that begins with "-" cannot be told from a mistyped option, so it is refused
            // with a hint to use "--". A lone "-" is taken as text.
            return usage_error(name.c_str(), "unknown option " + a + " (put -- before TEXT)");
        } else {
            texts.push_back(a);
        }
    }
    // Codes one text and prints it on a line of its own. The library returns an allocated string,
    // which is freed here; false is returned only when it gave none.
    auto emit = [code](const char *text) {
        char *out = code(text);
        if (out == nullptr) {
            std::fprintf(stderr, "tolvanex: out of memory\n");
            return false;
        }
        std::fputs(out, stdout);
        std::fputc('\n', stdout);
        std::free(out);
        return true;
    };
    // Standard input is read only when no text was given. An empty argument counts as a text and
    // prints an empty line.
    if (!texts.empty()) {
        for (const std::string &t : texts)
            if (!emit(t.c_str())) return kFailed;
    } else {
        // getline allocates the buffer and enlarges it as needed, and the same one serves every
        // line. It is freed once, on whichever way out is taken.
        char *line = nullptr;
        std::size_t cap = 0;
        ssize_t n;
        while ((n = getline(&line, &cap, stdin)) >= 0) {
            // For "a" and a newline n is 2, and index 1 becomes the terminator. The last line of
            // the input may lack a newline and is then coded as it stands.
            if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
            if (!emit(line)) {
                std::free(line);
                return kFailed;
            }
        }
        std::free(line);
    }
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

} // namespace

int main(int argc, char **argv) {
    // When argc is 0 both pointers are argv itself, which gives an empty list and then the missing
    // COMMAND error.
    Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-v" || a == "--verbose") {
            // Set while the leading options are read, so it is in force before TOLVkoblInit and
            // the command run.
            TOLVerrorLogFunc = log_to_stderr;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kMainHelp, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error(nullptr, "unknown option " + a);
        } else {
            break;
        }
    }
    if (i >= args.size()) return usage_error(nullptr, "missing COMMAND");
    const std::string command = args[i];
    // Copies what follows the command name. This list lives until main returns, as the ArgReader
    // in a command needs, since it only refers to it.
    Args rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    // Comes after the errors that need no library and before every command.
    TOLVkoblInit();
    if (command == "check") return cmd_check(rest);
    if (command == "show") return cmd_show(rest);
    if (command == "convert") return cmd_convert(rest);
    if (command == "htcp") return cmd_htcp(rest);
    // Passes the name on, as cmd_coding chooses its coder by it.
    if (command == "urlencode" || command == "mildencode" || command == "urldecode")
        return cmd_coding(command, rest);
    if (command == "help") {
        std::fputs(kMainHelp, stdout);
        return 0;
    }
    return usage_error(nullptr, "unknown command '" + command + "'");
}
