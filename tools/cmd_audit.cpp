// SPDX-License-Identifier: Apache-2.0
// audit: who may do what everywhere under a directory. One walk of the tree
// (as find makes it) finds every directory and per-file ACL and the file
// governing each, by the library's rule: a file's ".kobl:NAME", else the
// nearest ".kobl" upwards; the library's lookup, through its cache, then
// names and reads each governing file once.
#include "audit.h"
#include "commands.h"
#include "dir_lock.h"
#include "edit_target.h"
#include "json.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace cli {

namespace {

// parse prints this for --help. The options repeat those of kAuditOptions, and the exit statuses
// those chosen at the end of cmd_audit, so they change together.
constexpr const char *kAuditHelp =
    "Usage: tolvanex audit DIR [--dn-lists DIRS] [--format text|json] [--html FILE] [--lint]\n"
    "Who may do what everywhere under DIR, in one report: every directory and\n"
    "every per-file ACL with the ACL file that governs it; each ACL file's\n"
    "entries (numbered from 1, FILE:LINE) and its principals against each\n"
    "permission, as who shows them (any user and any authenticated user\n"
    "always among them, broad grants marked); and findings: ACL files that\n"
    "cannot be loaded (with lint's errors), DN lists named but missing or\n"
    "unreadable, DNs in a form no server hands over, per-file\n"
    "ACLs granting more than their directory's, places no ACL governs.\n"
    "\n"
    "  --dn-lists DIRS  colon-separated DN-list directories (default: the\n"
    "                   TOLV_DN_LISTS variable, else the system directory)\n"
    "  --format F       text (default) or json\n"
    "  --html FILE      also write the report as one self-contained HTML page\n"
    "                   (a sortable, filterable table beside the tree); a link\n"
    "                   on its way is followed only where its owner owns what\n"
    "                   it leads to\n"
    "  --lint           also report lint's warnings for every ACL file (which\n"
    "                   reads each a second time; errors are always reported)\n"
    "\n"
    "Exit status: 0 nothing found, 1 warnings, 2 an ACL file or directory\n"
    "cannot be read, 64 usage error.\n";

// The third word of each option completes parse's message, as in "--html needs a file name". An
// option without it is a flag.
constexpr OptionSpec kAuditOptions[] = {
    {"--dn-lists", {}, "directories"},
    {"--format", {}, "text or json"},
    {"--html", {}, "a file name"},
    {"--lint"},
};
constexpr CommandSpec kAudit{"audit", kAuditHelp, kAuditOptions};

// Directories come without a trailing slash except the root itself, which would otherwise give
// "//name".
std::string join(const std::string &dir, const std::string &name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Goes depth first and records the directory, then its per-file ACLs, then its subdirectories,
// each group sorted by name, so the report does not depend on readdir's order. A parent always
// comes before what lies in it, which the page's tree and the loop in cmd_audit rely on. The
// governing file noted here is the walk's own conclusion; cmd_audit replaces it with the library's
// answer.
void walk(const std::string &dir, const std::string &inherited, int depth, Audit &audit) {
    DIR *listing = opendir(dir.c_str());
    if (listing == nullptr) {
        audit.findings.push_back({dir, 0, TOLV_LINT_ERROR, "unreadable",
                                  std::string("the directory cannot be read (") +
                                      std::strerror(errno) + "), so nothing below it is audited"});
        // The unreadable directory still becomes a place, with the ACL inherited from above, so
        // the report shows where the walk stopped.
        audit.places.push_back({dir, true, inherited, {}, depth});
        return;
    }
    bool own = false;
    std::vector<std::string> per_file, subdirs;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call. After an error the names read so far are still
        // audited.
        errno = 0;
        const dirent *e = readdir(listing);
        if (e == nullptr) {
            if (errno != 0)
                audit.findings.push_back({dir, 0, TOLV_LINT_ERROR, "unreadable",
                                          "the directory cannot be read to its end"});
            break;
        }
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (std::strcmp(name, ".kobl") == 0) {
            own = true;
            continue;
        }
        // The name after the prefix is the file that the ACL is for: ".kobl:index.html" gives
        // index.html. The bare prefix names no file and goes on to the tests below.
        if (std::strncmp(name, ".kobl:", 6) == 0 && name[6] != '\0') {
            per_file.emplace_back(name + 6);
            continue;
        }
        // Other names that the library takes for ACL files are neither counted as files nor
        // recorded as places.
        if (TOLVkoblFileIsAcl(name) == 1) continue;
        // A symbolic link has a type of its own, so it counts as a file and is not entered. That
        // keeps the walk inside the tree and out of link cycles.
        bool is_dir = e->d_type == DT_DIR;
        // Some filesystems do not give the type. lstat, unlike stat, does not follow links, so
        // they are treated here as above.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = lstat(join(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir)
            subdirs.emplace_back(name);
        else
            ++audit.files;
    }
    // Closed before the recursion, so a deep tree does not hold one open descriptor per level.
    closedir(listing);
    // The directory's own ACL file takes the place of the inherited one for itself and, through
    // the calls below, for everything under it until another is met.
    const std::string governing = own ? join(dir, ".kobl") : inherited;
    audit.places.push_back({dir, true, governing, {}, depth});
    // These are one level deeper than their directory, so the tree shows them beside its
    // subdirectories. The ACL governing the directory is passed along as the one to compare with.
    std::sort(per_file.begin(), per_file.end());
    for (const std::string &name : per_file)
        audit.places.push_back(
            {join(dir, name), false, join(dir, ".kobl:" + name), governing, depth + 1});
    std::sort(subdirs.begin(), subdirs.end());
    for (const std::string &sub : subdirs)
        walk(join(dir, sub), governing, depth + 1, audit);
}

// Lets RefPtr give a handle back to the library on each way out; unique_ptr does not call it for a
// null handle.
struct RefRelease {
    void operator()(TOLVkoblAclRef *ref) const { TOLVkoblAclRefRelease(ref); }
};
using RefPtr = std::unique_ptr<TOLVkoblAclRef, RefRelease>;
struct CacheFree {
    void operator()(TOLVkoblCache *cache) const { TOLVkoblCacheFree(cache); }
};

// Reads what one ACL file holds from the handle the lookup gave (the one
// parse of it), or, for a file that cannot be loaded, lint's errors; with
// `lint`, lint's warnings too (a second read).
void read_acl(const std::string &file, const TOLVkoblAclRef *ref, const std::string &reason,
              bool lint, MemberCache &lists, Audit &audit) {
    // The entry already exists, as cmd_audit has just made it. The reference stays valid because
    // inserting into a map does not move its elements.
    AclReport &r = audit.acls[file];
    // A file that loaded is read again only when lint's warnings were asked for. The filter below
    // takes errors for a file that did not load and warnings for one that did.
    if (ref == nullptr || lint) {
        int worst = 0;
        for (const Finding &f : lint_file(file, nullptr, worst))
            if (ref == nullptr ? f.severity == TOLV_LINT_ERROR : f.severity == TOLV_LINT_WARNING)
                audit.findings.push_back(f);
    }
    if (ref == nullptr) {
        r.reason = reason.empty() ? "the library cannot load it" : reason;
        audit.findings.push_back({file, 0, TOLV_LINT_ERROR, "unloadable",
                                  "cannot be loaded, so a server refuses every request it "
                                  "governs: " +
                                      r.reason});
        return;
    }
    // The parsed ACL is reached through the handle, so it must not be used once the handle is
    // released. lines runs parallel to the entries: element 0 is the line of the first entry, and
    // so on.
    const TOLVkoblAcl *acl = TOLVkoblAclRefGet(ref);
    std::vector<int> lines;
    int index = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next)
        lines.push_back(TOLVkoblAclRefEntryLine(ref, index++));
    r.loaded = true;
    r.view = view_acl(file, acl, lines, lists);
    for (Finding &f : dn_form_findings(file, acl, lines))
        audit.findings.push_back(std::move(f));
    // Every DN list an entry names, alone or beside other credentials.
    std::vector<std::string> told;
    for (const EntryView &e : r.view.entries) {
        for (const std::string &c : e.creds) {
            // "dn-list " is eight characters long, so what follows from position 8 names the list.
            if (c.compare(0, 8, "dn-list ") != 0) continue;
            const std::string url = c.substr(8);
            // Each list is reported once per ACL file, at the first entry that names it.
            if (std::find(told.begin(), told.end(), url) != told.end()) continue;
            told.push_back(url);
            const Members &m = lists.of(url);
            // A list whose members cannot be told is an error, because the answer stays open. One
            // that is simply absent is a warning, because the answer is known: nobody is in it.
            if (!m.unreadable.empty())
                audit.findings.push_back(
                    {file, e.line, TOLV_LINT_ERROR, "dn-list-unreadable",
                     "the members of the DN list " + url + " cannot be told: " + m.unreadable});
            else if (m.missing)
                audit.findings.push_back({file, e.line, TOLV_LINT_WARNING, "dn-list-missing",
                                          "the DN list " + url +
                                              " is in none of the DN-list directories (" +
                                              lists.searchpath() + "), so it holds nobody"});
        }
    }
}

// A per-file ACL replaces its directory's: what it grants a principal beyond
// what the directory's ACL grants the same principal deserves a look.
void compare_with_directory(const Place &place, MemberCache &lists, Audit &audit,
                            const std::map<std::string, RefPtr> &loaded) {
    // find is used and not [], which would add an empty report for a file that was never looked
    // up.
    auto own = audit.acls.find(place.governing);
    auto dir = audit.acls.find(place.directory_acl);
    if (own == audit.acls.end() || dir == audit.acls.end() || !own->second.loaded ||
        !dir->second.loaded)
        return;
    // at() finds both handles because cmd_audit stores one for every file that read_acl marks as
    // loaded, and keeps them until it returns.
    const TOLVkoblAcl *own_acl = TOLVkoblAclRefGet(loaded.at(place.governing).get());
    const TOLVkoblAcl *dir_acl = TOLVkoblAclRefGet(loaded.at(place.directory_acl).get());
    // Takes the principals of both files. One that only the directory's ACL names may still gain
    // something from a wider entry in the per-file ACL.
    std::vector<const PrincipalView *> all;
    for (const PrincipalView &p : own->second.view.principals)
        all.push_back(&p);
    for (const PrincipalView &p : dir->second.view.principals)
        all.push_back(&p);
    std::vector<std::vector<std::string>> seen;
    for (const PrincipalView *p : all) {
        // A principal named in both files is compared once. Two views count as the same principal
        // when their auris are equal, whatever their words.
        if (std::find(seen.begin(), seen.end(), p->auris) != seen.end()) continue;
        seen.push_back(p->auris);
        // Both grants are worked out afresh, because a principal taken from one file need not have
        // a view in the other.
        std::optional<TOLVkoblPerm> mine = granted_to(p->auris, p->kind, own_acl, lists);
        std::optional<TOLVkoblPerm> theirs = granted_to(p->auris, p->kind, dir_acl, lists);
        // Where either grant cannot be told there is nothing to compare, so no finding is made.
        if (!mine || !theirs) continue;
        // Keeps the bits only the per-file ACL grants: 0b0101 against 0b0011 leaves 0b0100. Bits
        // that only the directory's ACL grants are not reported.
        if (TOLVkoblPerm more = *mine & ~*theirs; more != 0)
            audit.findings.push_back(
                {place.governing, 0, TOLV_LINT_WARNING, "broader-than-directory",
                 "grants " + p->words + " " + perm_names(more) + " beyond the directory's ACL " +
                     place.directory_acl + " (which grants " + perm_names(*theirs) + ")"});
    }
}

void print_text(const Audit &a) {
    long dirs = 0, per_file = 0, unloadable = 0;
    for (const Place &p : a.places)
        (p.directory ? dirs : per_file)++;
    for (const auto &[file, r] : a.acls)
        if (!r.loaded) ++unloadable;
    std::printf("audit: %s\n", a.root.c_str());
    std::printf("%ld directories, %ld files, %ld per-file ACLs; %zu ACL files, %ld cannot be "
                "loaded\n\n",
                dirs, a.files, per_file, a.acls.size(), unloadable);
    std::size_t width = 0;
    // 11 is the length of " (per-file)", which is added to such names below.
    for (const Place &p : a.places)
        width = std::max(width, p.path.size() + (p.directory ? 0 : 11));
    // The width is a minimum for printf, so a path longer than 70 is printed whole and only pushes
    // its own second column to the right.
    width = std::min<std::size_t>(width, 70);
    for (const Place &p : a.places) {
        std::string name = p.path + (p.directory ? "" : " (per-file)");
        std::printf("%-*s  %s\n", static_cast<int>(width), name.c_str(),
                    p.governing.empty() ? "no ACL governs: refused" : p.governing.c_str());
    }
    for (const auto &[file, r] : a.acls) {
        std::printf("\nacl %s\n", file.c_str());
        for (const std::string &g : r.governs)
            std::printf("  governs %s\n", g.c_str());
        if (!r.loaded) {
            std::printf("  cannot be loaded: %s\n", r.reason.c_str());
            continue;
        }
        print_view(r.view, "  ");
    }
    if (!a.findings.empty()) std::printf("\nfindings:\n");
    // Notes are put together here; errors and warnings go through format_text.
    for (const Finding &f : a.findings)
        std::printf("%s\n", f.severity == TOLV_LINT_NOTE ? (f.file + ": note: " + f.message).c_str()
                                                         : format_text(f).c_str());
}

// Builds the object by hand, with json_quote for the single strings. A place without an ACL gets
// null as its governing file, not an empty string.
std::string audit_json(const Audit &a) {
    std::string out = "{\"root\":" + json_quote(a.root) + ",\"files\":" + std::to_string(a.files) +
                      ",\"places\":[";
    for (std::size_t i = 0; i < a.places.size(); ++i) {
        const Place &p = a.places[i];
        if (i != 0) out += ',';
        out += "{\"path\":" + json_quote(p.path) +
               ",\"kind\":" + (p.directory ? "\"directory\"" : "\"file\"") +
               ",\"governing\":" + (p.governing.empty() ? "null" : json_quote(p.governing)) + "}";
    }
    out += "],\"acls\":[";
    bool first = true;
    for (const auto &[file, r] : a.acls) {
        if (!first) out += ',';
        out += "{\"file\":" + json_quote(file) + ",\"loaded\":" + (r.loaded ? "true" : "false") +
               ",\"governs\":" + json_strings(r.governs);
        if (r.loaded) {
            // view_json returns a complete object of its own. What stands before its ,"entries" is
            // cut off, and the rest, with its closing brace, continues the object begun here. That
            // is why only the other branch writes a brace, and why this depends on the exact
            // spelling of that key.
            std::string view = view_json(r.view);
            out += ',';
            out += view.substr(view.find(",\"entries\"") + 1);
        } else {
            out += ",\"reason\":" + json_quote(r.reason) + "}";
        }
        first = false;
    }
    out += "],\"findings\":[";
    for (std::size_t i = 0; i < a.findings.size(); ++i) {
        if (i != 0) out += ',';
        out += format_json(a.findings[i]);
    }
    return out + "]}";
}

// Writes the page into `file`, whose path the link rule resolved: a link
// put at its name since is not followed.
bool write_page(const std::string &file, const std::string &page) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a link. An existing file is
    // emptied at once; a new one gets mode 0666 less the umask.
    const int fd =
        open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    bool ok = true;
    // write may take only part of the page, so each round goes on from what is done. A result of 0
    // counts as failure, as the loop would otherwise not advance.
    for (std::size_t done = 0; ok && done < page.size();) {
        const ssize_t n = write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // close stands first so that the descriptor is closed even after a failed write. Its own
    // result counts because some filesystems report a write error only then.
    return close(fd) == 0 && ok;
}

} // namespace

// Walks the tree, asks the library about each place, reads each ACL file once, compares the
// per-file ACLs, sorts the findings and only then prints. The exit status comes from the worst
// finding, so everything that can add one has to run before it.
int cmd_audit(const Args &args) {
    const char *cmd = kAudit.name;
    Parsed p;
    if (std::optional<int> stop = parse(kAudit, args, p)) return *stop;
    const std::string format = p.value("--format").value_or("text");
    if (format != "text" && format != "json")
        return usage_error(cmd, "--format takes text or json, not '" + format + "'");
    if (p.operands().empty()) return usage_error(cmd, "missing DIR");
    if (p.operands().size() > 1) return usage_error(cmd, "more than one DIR: " + p.operands()[1]);
    if (p.operands()[0].empty()) return usage_error(cmd, "DIR is empty");
    Audit audit;
    audit.root = absolute_path(p.operands()[0]);
    struct stat st;
    // stat follows links, so DIR itself may be a link to a directory, although walk does not enter
    // the links it meets below.
    if (stat(audit.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "tolvanex audit: %s is no directory that can be read\n",
                     audit.root.c_str());
        return kCannot;
    }
    // What governs the top comes from above it, by the library's own walk.
    std::string above = find_governing(audit.root, false).value_or("");
    // The answer may be the audited directory's own ACL file. walk finds that one itself, and only
    // a file from further up is to be handed down as inherited.
    if (above == audit.root + "/.kobl") above.clear();
    walk(audit.root, above, 0, audit);

    MemberCache lists(dn_list_path(p));
    // The library's own lookup names what governs each place; the cache
    // reads each file once and keeps the lines of its entries.
    std::unique_ptr<TOLVkoblCache, CacheFree> cache(TOLVkoblCacheNew(std::size_t{1} << 30));
    if (cache == nullptr) return kCannot;
    // Keeps the handles for compare_with_directory after the loop. Declared after the cache, the
    // map is destroyed before it, so the handles are released first.
    std::map<std::string, RefPtr> loaded;
    // Holds what the library said governs each directory. The per-file ACLs look it up, which
    // works because walk places a directory ahead of them.
    std::map<std::string, std::string> of_directory;
    for (Place &place : audit.places) {
        TOLVkoblAclRef *ref = nullptr;
        char *name = nullptr, *reason = nullptr;
        const int found = TOLVkoblCacheLookupWhy(cache.get(), place.path.c_str(),
                                                 place.directory ? TOLV_LOOKUP_TYPE_DIR : 0, &ref,
                                                 &name, &reason, nullptr);
        // Owns the handle from here on, so each continue below releases it.
        RefPtr held(ref);
        // Kept to compare with the library's answer, which replaces it on the next line and is
        // what the report uses.
        const std::string expected = place.governing;
        place.governing = name != nullptr ? clean_name(name) : "";
        // The reason begins with the file's name, which the report gives.
        std::string why = reason != nullptr ? reason : "";
        if (name != nullptr &&
            why.compare(0, std::strlen(name) + 1, std::string(name) + ":") == 0) {
            why.erase(0, std::strlen(name) + 1);
            const std::size_t digits = why.find_first_not_of("0123456789");
            if (digits != 0 && digits != std::string::npos && why[digits] == ':')
                why = "line " + why;
            while (!why.empty() && why[0] == ' ')
                why.erase(0, 1);
        }
        // Both strings came from the library and are the caller's to free. The code above has
        // copied what it needs, and name is not used after this.
        std::free(name);
        std::free(reason);
        if (place.directory)
            of_directory[place.path] = place.governing;
        else
            place.directory_acl = of_directory[place.path.substr(0, place.path.rfind('/'))];
        // walk expects a per-file ACL to govern the path it is named after. When the library names
        // another file, or none, the per-file ACL is reported under its own name.
        if (!place.directory && place.governing != expected)
            audit.findings.push_back(
                {expected, 0, TOLV_LINT_WARNING, "governs-nothing",
                 "a server never reads it for " + place.path + ", which is not a file"});
        if (found == TOLV_LOOKUP_FAILED) {
            audit.findings.push_back({place.path, 0, TOLV_LINT_ERROR, "lookup-failed",
                                      "what governs it cannot be looked up (a name too long, "
                                      "or memory ran out)"});
            continue;
        }
        if (found == TOLV_LOOKUP_NONE || place.governing.empty()) {
            audit.findings.push_back({place.path, 0, TOLV_LINT_WARNING, "no-acl",
                                      "no ACL governs it, so a server refuses every request"});
            continue;
        }
        // Every governed place is added to the report, but only the first one that leads to a file
        // has it read. Later places release their handle and go on.
        auto [it, fresh] = audit.acls.try_emplace(place.governing);
        it->second.governs.push_back(place.path);
        if (!fresh) continue;
        // A file that was found but could not be loaded is passed as a null handle, which sends
        // read_acl to its reason and lint's errors.
        read_acl(place.governing, found == TOLV_LOOKUP_FOUND ? held.get() : nullptr, why,
                 p.has("--lint"), lists, audit);
        // Moved only after read_acl has used the handle, since held is empty afterwards.
        if (found == TOLV_LOOKUP_FOUND) loaded[place.governing] = std::move(held);
    }
    for (const Place &place : audit.places)
        if (!place.directory && !place.directory_acl.empty())
            compare_with_directory(place, lists, audit, loaded);
    std::stable_sort(audit.findings.begin(), audit.findings.end(),
                     [](const Finding &a, const Finding &b) {
                         return a.file != b.file ? a.file < b.file : a.line < b.line;
                     });
    if (format == "json")
        std::printf("%s\n", audit_json(audit).c_str());
    else
        print_text(audit);
    // The page is written after the report has been printed, so a page that cannot be written
    // changes the exit status but does not cost the report.
    if (std::optional<std::string> html = p.value("--html")) {
        std::optional<std::string> target = written_target("audit", *html);
        if (!target) return kCannot;
        if (!write_page(*target, audit_html(audit))) {
            std::fprintf(stderr, "tolvanex audit: cannot write %s\n", html->c_str());
            return kCannot;
        }
    }
    // Checked before the findings decide the status, so a report that could not be written out
    // does not end as a clean result.
    if (flush_stdout() != kOk) return kCannot;
    int worst = 0;
    for (const Finding &f : audit.findings)
        worst = std::max(worst, f.severity);
    // Notes alone still give 0; a warning gives 1, and an error gives 2.
    return worst >= TOLV_LINT_ERROR ? kCannot : worst == TOLV_LINT_WARNING ? kNo : kOk;
}

} // namespace cli
