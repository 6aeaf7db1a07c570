// SPDX-License-Identifier: Apache-2.0
// lint: every ACL file under the given paths, read by the library's readers,
// with what they refuse, drop or read as matching nobody; and what the web
// server's account could not read.
#include "audit.h"
#include "commands.h"
#include "dir_lock.h"
#include "lint_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace cli {

namespace {

// Gathers the ACL files under the PATHs, checks each one and prints the findings as one sorted
// list. cmd_lint settles the options first, so a bad one ends the run before any finding is
// printed. find_acl_files then fills the list of files, lint_file reads each of them, and
// check_account adds what the --user account cannot reach. The results land in one vector of
// findings, which is sorted, printed and reduced to the exit status at the end.
constexpr const char *kLintHelp =
    "Usage: tolvanex lint [PATH...] [--dn-lists DIRS] [--user NAME] [--format text|json]\n"
    "Read every ACL file under each PATH (a directory, walked whole, or one file;\n"
    "default the working directory) with the library's readers and report what\n"
    "they refuse (errors) and what they accept but drop or read as matching\n"
    "nobody (warnings), one finding a line as FILE:LINE: error|warning: message,\n"
    "sorted by file and line.\n"
    "\n"
    "  --dn-lists DIRS   colon-separated DN-list directories: report DN lists that\n"
    "                    credentials name but none of them holds, and directories\n"
    "                    that do not exist (default: the TOLV_DN_LISTS variable,\n"
    "                    else DN lists are not looked for)\n"
    "  --user NAME       also report each ACL file and directory on its walk that\n"
    "                    the account NAME (the web server's) cannot read\n"
    "  --format F        text (default) or json: one JSON object a line with file,\n"
    "                    line, severity, code and message\n"
    "\n"
    "Exit status: 0 nothing found, 1 warnings only, 2 an error, 64 usage error.\n";

constexpr OptionSpec kLintOptions[] = {
    {"--dn-lists", {}, "directories"},
    {"--user", {}, "an account name"},
    {"--format", {}, "text or json"},
};
constexpr CommandSpec kLint{"lint", kLintHelp, kLintOptions};

// The editing commands' lock file has an ACL's name only so that no server
// serves it; it governs nothing.
bool is_acl_name(const char *name) {
    // Only an answer of exactly 1 counts; with any other value the walk looks at the entry as a
    // possible directory instead.
    return TOLVkoblFileIsAcl(name) == 1 && std::strcmp(name, kLockName) != 0;
}

// Every ACL file below `dir`, not following links to directories.
void find_acl_files(const std::string &dir, std::vector<std::string> &out,
                    std::vector<Finding> &findings) {
    DIR *listing = opendir(dir.c_str());
    if (listing == nullptr) {
        findings.push_back({dir, 0, TOLV_LINT_ERROR, "unreadable",
                            std::string("the directory cannot be read: ") + std::strerror(errno)});
        return;
    }
    // Subdirectories wait here until the listing is closed, so the recursion holds one directory
    // open at a time however deep the tree is.
    std::vector<std::string> subdirs;
    while (const dirent *e = readdir(listing)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // Put together piece by piece: GCC 12 at -O3 warns, wrongly, of an
        // overlap in the temporaries of "/" + name.
        std::string path = dir == "/" ? std::string() : dir;
        // Below "/" the path starts empty, so "etc" becomes "/etc" and not "//etc"; duplicates are
        // later found by comparing names as text.
        path += '/';
        path += e->d_name;
        // The name alone decides here, before the type is known: a link with an ACL name is listed
        // too, and a directory with one is listed but not walked.
        if (is_acl_name(e->d_name)) {
            out.push_back(path);
            continue;
        }
        struct stat st;
        // lstat looks at a link itself, so a link back up the tree cannot make the walk endless.
        // An entry that is gone by now is passed over.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subdirs.push_back(path);
    }
    closedir(listing);
    for (const std::string &sub : subdirs)
        find_acl_files(sub, out, findings);
}

// The account a server runs as: its ids and every group it belongs to.
struct Account {
    std::string name;
    uid_t uid = 0;
    // Includes the primary group, which find_account hands to getgrouplist along with the name.
    std::vector<gid_t> groups;
};

bool find_account(const std::string &name, Account &out) {
    const passwd *pw = getpwnam(name.c_str());
    if (pw == nullptr) return false;
    out.name = name;
    out.uid = pw->pw_uid;
    // A first guess. If the account has 70 groups, the call fails and sets count to 70, and the
    // second call has room for them all.
    int count = 64;
    out.groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(name.c_str(), pw->pw_gid, out.groups.data(), &count) < 0) {
        out.groups.resize(static_cast<std::size_t>(count));
        getgrouplist(name.c_str(), pw->pw_gid, out.groups.data(), &count);
    }
    // Cuts the list to the entries filled in. The unused ones are zero and would pass for
    // membership of group 0.
    out.groups.resize(static_cast<std::size_t>(count));
    return true;
}

// Whether the mode bits let `who` do `what` (4 read, 1 search) on `path`.
bool may(const Account &who, const std::string &path, unsigned what) {
    struct stat st;
    // A path that stat cannot answer for counts as one the account may not use.
    if (stat(path.c_str(), &st) != 0) return false;
    if (who.uid == 0) return true;
    unsigned bits;
    // The first class that matches decides alone, as in the kernel: an owner with mode 0077 gets
    // nothing. For a group member, mode 0640 gives bits 4, enough to read (4) but not to search
    // (1).
    if (st.st_uid == who.uid)
        bits = (st.st_mode >> 6) & 7;
    else if (std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end())
        bits = (st.st_mode >> 3) & 7;
    else
        bits = st.st_mode & 7;
    return (bits & what) == what;
}

// The server reaches an ACL file through every directory above it and
// reads the file; where it cannot, it refuses everyone under it.
void check_account(const Account &who, const std::string &file, std::set<std::string> &seen,
                   std::vector<Finding> &findings) {
    // The file name must be absolute: the loop below ends when the part before the last slash is
    // empty, which a name without a leading slash would not reach.
    std::string dir = file.substr(0, file.rfind('/'));
    std::vector<std::string> dirs;
    for (std::string d = dir; !d.empty(); d = d.substr(0, d.rfind('/')))
        dirs.push_back(d);
    dirs.push_back("/");
    // The list was built upwards, so it is taken in reverse: for /a/b/FILE the order is "/", "/a",
    // "/a/b".
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        if (may(who, *it, 1)) continue;
        // Many files can share a blocked directory, and seen lets it be reported once. The return
        // below applies either way, since nothing beneath it can be reached.
        if (seen.insert(*it).second)
            findings.push_back({*it, 0, TOLV_LINT_ERROR, "account-cannot-read",
                                "the account " + who.name +
                                    " cannot search this directory, so the server refuses "
                                    "every request under it"});
        return;
    }
    if (!may(who, file, 4) && seen.insert(file).second)
        findings.push_back({file, 0, TOLV_LINT_ERROR, "account-cannot-read",
                            "the account " + who.name +
                                " cannot read this ACL file, so the server refuses every "
                                "request it governs"});
}

} // namespace

int cmd_lint(const Args &args) {
    const char *cmd = kLint.name;
    Parsed p;
    if (std::optional<int> stop = parse(kLint, args, p)) return *stop;
    std::string format = p.value("--format").value_or("text");
    if (format != "text" && format != "json")
        return usage_error(cmd, "--format takes text or json, not '" + format + "'");
    std::optional<std::string> dn_lists = p.value("--dn-lists");
    // The option wins over the variable, and a variable set to nothing counts as unset.
    if (!dn_lists)
        if (const char *env = std::getenv("TOLV_DN_LISTS"); env != nullptr && env[0] != '\0')
            dn_lists = env;
    Account account;
    std::optional<std::string> user = p.value("--user");
    if (user && !find_account(*user, account))
        return usage_error(cmd, "no account named '" + *user + "'");
    std::vector<std::string> roots = p.operands();
    if (roots.empty()) roots.push_back(".");

    std::vector<Finding> findings;
    std::vector<std::string> files;
    for (const std::string &root : roots) {
        if (root.empty()) return usage_error(cmd, "PATH is empty");
        std::string path = absolute_path(root);
        // "/a/" and "/a" must give the same file names for the duplicates to drop out; a lone "/"
        // is kept.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        struct stat st;
        // stat follows links, so a PATH that is itself a link to a directory is walked, unlike
        // links met below it.
        if (stat(path.c_str(), &st) != 0) {
            findings.push_back({path, 0, TOLV_LINT_ERROR, "unreadable",
                                std::string("cannot be read: ") + std::strerror(errno)});
        } else if (S_ISDIR(st.st_mode)) {
            find_acl_files(path, files, findings);
        } else {
            // A file named outright is read whatever its name is.
            files.push_back(path);
        }
    }
    if (dn_lists) {
        std::string_view rest = *dn_lists;
        for (;;) {
            std::size_t colon = rest.find(':');
            // Without a further colon the count is npos and the rest is taken whole. Empty pieces,
            // as in "a::b", are skipped by the check below.
            std::string dir(rest.substr(0, colon));
            struct stat st;
            if (!dir.empty() && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
                findings.push_back({dir, 0, TOLV_LINT_WARNING, "no-dn-list-directory",
                                    "the DN-list directory does not exist"});
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::sort(files.begin(), files.end());
    // Overlapping PATHs list a file twice; unique drops only neighbours, so the sort has to come
    // first.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::set<std::string> seen;
    for (const std::string &file : files) {
        int worst = 0;
        std::vector<Finding> found = lint_file(file, dn_lists ? dn_lists->c_str() : nullptr, worst);
        if (worst < 0) {
            found.push_back({file, 0, TOLV_LINT_ERROR, "incomplete",
                             "the file could not be read whole (memory ran out)"});
        }
        // DNs in a form no server hands over read fine but match nobody.
        if (worst >= 0 && worst < TOLV_LINT_ERROR)
            if (AclPtr acl{TOLVkoblAclLoadFile(file.c_str())}; acl != nullptr)
                for (Finding &f : dn_form_findings(file, acl.get(), entry_lines(file)))
                    found.push_back(std::move(f));
        findings.insert(findings.end(), found.begin(), found.end());
        if (user) check_account(account, file, seen, findings);
    }
    // Stable, so findings on the same line keep the order in which they were made.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding &a, const Finding &b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    int worst = 0;
    for (const Finding &f : findings) {
        std::printf("%s\n", (format == "json" ? format_json(f) : format_text(f)).c_str());
        worst = std::max(worst, f.severity);
    }
    // Output that could not be written gives the error status, whatever was found.
    if (flush_stdout() != kOk) return kCannot;
    return worst >= TOLV_LINT_ERROR ? kCannot : worst == TOLV_LINT_WARNING ? kNo : kOk;
}

} // namespace cli
