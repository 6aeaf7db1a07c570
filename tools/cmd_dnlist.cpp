// SPDX-License-Identifier: Apache-2.0
// dnlist: the DN-list files under the DN-list directories, each a list's
// URL encoded as its name and one DN a line. add and remove rewrite the
// files of a list whole through a temporary file renamed over each; show
// prints a list; which asks the library which lists hold a DN. The library
// matches a line byte for byte, so a rewrite keeps every line it was not
// asked to change as it was, line end and all.
#include "commands.h"
#include "dir_lock.h"
#include "acl_view.h"
#include "dn_input.h"
#include "edit_target.h"
#include "long_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr const char *kDnlistHelp =
    "Usage: tolvanex dnlist add|remove URL DN... [--dn-lists DIRS]\n"
    "       tolvanex dnlist show URL [--dn-lists DIRS]\n"
    "       tolvanex dnlist which DN [--dn-lists DIRS]\n"
    "Keep the DN lists that ACL credentials name by URL: each list is a file,\n"
    "named by its URL encoded, holding one DN a line, somewhere under a DN-list\n"
    "directory (default: the TOLV_DN_LISTS variable, else the system directory).\n"
    "\n"
    "  add      put each DN into the list (its file is made in the first\n"
    "           directory when it does not exist)\n"
    "  remove   take each DN out of every file of the list\n"
    "  show     print the DNs of every file of the list (a line that matches\n"
    "           nobody, such as one padded with white space, is told of instead)\n"
    "  which    print every list that holds DN, as the library finds them\n"
    "\n"
    "DNs are trimmed and given in slash form (/C=XY/O=Example/CN=Ann Smith) or\n"
    "in RFC 2253 (CN=Ann Smith,O=Example,C=XY) or one-line (C = XY, CN = Ann)\n"
    "form, which are converted. A list is every regular file whose decoded name\n"
    "is its URL, wherever the library's walk finds one. A list is written whole\n"
    "to a new file that is then renamed over it, keeping its mode; a link is\n"
    "written through only to a target its owner owns. Edits of a directory take\n"
    "turns through its lock file .kobl.lock. The library matches a line byte\n"
    "for byte, so an edit keeps every line it does not take out as it was.\n"
    "\n"
    "Exit status: 0 done (which: some list holds DN), 1 a DN was not in the\n"
    "list to remove it from (which: no list holds DN), 2 a DN or list cannot be\n"
    "read or written, 64 usage error.\n";

constexpr OptionSpec kDnlistOptions[] = {
    {"--dn-lists", {}, "directories"},
    {"--dn", {}, "a distinguished name"},
    TOLV_DN_SOURCE_OPTIONS,
};
constexpr CommandSpec kDnlist{"dnlist", kDnlistHelp, kDnlistOptions};

constexpr const char *kSystemDirectory = "/etc/grid-security/dn-lists";

std::vector<std::string> directories(const Parsed &p) {
    std::string path;
    if (std::optional<std::string> given = p.value("--dn-lists"))
        path = *given;
    else if (const char *env = std::getenv("TOLV_DN_LISTS"); env != nullptr)
        path = env;
    else
        path = kSystemDirectory;
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        if (colon > start) out.push_back(path.substr(start, colon - start));
        start = colon + 1;
    }
    return out;
}

std::string trimmed(const std::string &text) {
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

// The form of --dn-form the DN operands are read in.
DnForm operand_form = DnForm::automatic;

// The DN in slash form, converted by the library; nothing, with the reason
// printed, when it is not one.
std::optional<std::string> slash_form(const std::string &dn) {
    DnReading r = read_dn(trimmed(dn), operand_form);
    if (!r.slash)
        std::fprintf(stderr, "tolvanex dnlist: read as %s, %s\n", dn_form_label(r.read_as),
                     r.why.c_str());
    else if (r.escapes)
        std::fprintf(stderr,
                     "tolvanex dnlist: warning: the \\xHH escapes of '%s' were read as the "
                     "bytes they stand for: %s\n",
                     dn.c_str(), r.slash->c_str());
    return r.slash;
}

// The library's walk of the DN-list directories, to the same bounds: hidden
// entries passed over, at most eight levels down, a directory already on the
// current path not entered again, and at most kMaxEntries entries over the
// whole search path. Like the library's, it opens each entry relative to its
// directory, so that a list whose full name passes PATH_MAX is found too.
constexpr int kMaxDepth = 8;
constexpr long kMaxEntries = 10000;

struct OnPath {
    dev_t dev;
    ino_t ino;
    const OnPath *parent;
};

bool on_path(const OnPath *dirs, const struct stat &st) {
    for (; dirs != nullptr; dirs = dirs->parent)
        if (dirs->dev == st.st_dev && dirs->ino == st.st_ino) return true;
    return false;
}

// Every regular file of the walk whose decoded name is the list's URL: the
// library gives the list's credential for each of them.
struct ListWalk {
    std::string url;
    std::vector<std::string> files;
    long entries = 0;
    bool stopped = false;
    // What this walk could not read, which a server's walk may: a list file
    // there stays unseen.
    std::vector<std::string> unread;
};

std::optional<std::string> decoded(const char *name) {
    char *text = TOLVhttpUrlDecode(name);
    if (text == nullptr) return std::nullopt;
    std::string out = text;
    std::free(text);
    return out;
}

// What the library takes for nothing there, not for a failure: an entry gone
// since the listing named it, or a search-path directory that does not exist.
bool nothing_there(int err) {
    return err == ENOENT || err == ENOTDIR;
}

// A file named like a credential of another kind is no list to the library,
// which would otherwise give its members that credential.
bool poses_as_other_credential(const std::string &url) {
    for (const char *prefix : {"dn:", "fqan:", "dns:", "nist-loa:", "kobl:"})
        if (url.starts_with(prefix)) return true;
    return false;
}

// Walks the directory open at `dir_fd`, which it takes over and closes.
void walk_listing(const std::string &dir, int dir_fd, int depth, const OnPath &here,
                  ListWalk &walk) {
    DIR *listing = fdopendir(dir_fd);
    if (listing == nullptr) {
        walk.unread.push_back(dir);
        close(dir_fd);
        return;
    }
    for (;;) {
        errno = 0;
        const dirent *e = readdir(listing);
        if (e == nullptr) {
            if (errno != 0) walk.unread.push_back(dir);
            break;
        }
        if (e->d_name[0] == '.') continue;
        if (++walk.entries > kMaxEntries) {
            walk.stopped = true;
            break;
        }
        std::string path = dir + "/" + e->d_name;
        // The listing's own type where it tells one, as the library takes it.
        bool is_dir = e->d_type == DT_DIR, is_file = e->d_type == DT_REG;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dir_fd, e->d_name, &st, 0) != 0) {
                if (!nothing_there(errno)) walk.unread.push_back(path);
                continue;
            }
            is_dir = S_ISDIR(st.st_mode);
            is_file = S_ISREG(st.st_mode);
        }
        if (is_dir && depth + 1 <= kMaxDepth) {
            const int fd =
                openat(dir_fd, e->d_name, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0) {
                if (!nothing_there(errno)) walk.unread.push_back(path);
                if (fd >= 0) close(fd);
                continue;
            }
            if (on_path(&here, st)) {
                close(fd);
                continue;
            }
            const OnPath below{st.st_dev, st.st_ino, &here};
            walk_listing(path, fd, depth + 1, below, walk);
        } else if (is_file) {
            std::optional<std::string> name = decoded(e->d_name);
            if (!name)
                walk.unread.push_back(path);
            else if (*name == walk.url)
                walk.files.push_back(path);
        }
        if (walk.stopped) break;
    }
    closedir(listing);
}

// A search-path directory is opened by its name, as the library opens it.
void walk_lists(const std::string &dir, ListWalk &walk) {
    if (walk.stopped) return;
    const int fd = open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    struct stat self;
    if (fd < 0 || fstat(fd, &self) != 0) {
        if (!nothing_there(errno)) walk.unread.push_back(dir);
        if (fd >= 0) close(fd);
        return;
    }
    const OnPath here{self.st_dev, self.st_ino, nullptr};
    walk_listing(dir, fd, 0, here, walk);
}

ListWalk find_lists(const std::string &url, const std::vector<std::string> &dirs) {
    ListWalk walk;
    walk.url = url;
    if (poses_as_other_credential(url)) return walk;
    for (const std::string &d : dirs)
        walk_lists(d, walk);
    return walk;
}

std::optional<std::string> encoded_name(const std::string &url) {
    char *name = TOLVhttpUrlEncode(url.c_str());
    if (name == nullptr) return std::nullopt;
    std::string out = name;
    std::free(name);
    return out;
}

// A line of a list file as the library's walk reads it: the bytes between
// runs of CR and LF. Each keeps the run after it (none for a last line
// without one), so that writing the lines back gives the file back.
struct ListLine {
    std::string text;
    std::string end;
    int number = 1; // as an editor counts lines, for the notes
};

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// The lines a run of line ends closes, CR LF counting once.
int lines_ended(std::string_view run) {
    int n = 0;
    for (std::size_t i = 0; i < run.size(); ++i, ++n)
        if (run[i] == '\r' && i + 1 < run.size() && run[i + 1] == '\n') ++i;
    return n;
}

std::vector<ListLine> split_lines(std::string_view bytes) {
    std::vector<ListLine> out;
    int number = 1;
    for (std::size_t p = 0; p < bytes.size();) {
        std::size_t e = p;
        while (e < bytes.size() && !is_line_end(bytes[e]))
            ++e;
        std::size_t next = e;
        while (next < bytes.size() && is_line_end(bytes[next]))
            ++next;
        ListLine l{std::string(bytes.substr(p, e - p)), std::string(bytes.substr(e, next - e)),
                   number};
        number += lines_ended(l.end);
        out.push_back(std::move(l));
        p = next;
    }
    return out;
}

// Whether any DN can equal the line. DNs are read trimmed and hold no NUL,
// so a line with white space at an end or a NUL byte matches nobody; an
// empty one (line ends at the start of the file) is no line at all.
bool is_member(const std::string &text) {
    return !text.empty() && trimmed(text) == text && text.find('\0') == std::string::npos;
}

bool matches_nobody(const std::string &text) {
    return !text.empty() && !is_member(text);
}

// The line quoted with its white space and control bytes made visible.
std::string visible(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\\' || c == '"')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

void note_matches_nobody(const std::string &file, const ListLine &l, const std::string &then) {
    std::fprintf(stderr, "tolvanex dnlist: %s line %d is %s, which matches nobody%s\n",
                 file.c_str(), l.number, visible(l.text).c_str(), then.c_str());
}

// Reads the whole file with read(2): stdio or a stream would split lines at
// LF alone, and the stream runtime is kept out of the tool, whose every
// command pays for what it links at start.
bool read_lines(const std::string &file, std::vector<ListLine> &lines) {
    PathAt at(file);
    // Only a regular file is a list: one swapped for a pipe or a device since
    // the walk is neither waited on nor read.
    const int fd =
        at.ok() ? openat(at.dir(), at.name(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    std::string bytes;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read error is a list that could not be read.
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (ok) lines = split_lines(bytes);
    return ok;
}

// The DNs of a file, as the library matches them.
std::vector<std::string> members_of(const std::vector<ListLine> &lines) {
    std::vector<std::string> out;
    for (const ListLine &l : lines)
        if (is_member(l.text)) out.push_back(l.text);
    return out;
}

// The line end for a line added: the file's own where it has one.
std::string added_line_end(const std::vector<ListLine> &lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->end.empty()) return it->end.ends_with("\r\n") ? "\r\n" : "\n";
    return "\n";
}

void append_line(std::vector<ListLine> &lines, const std::string &text) {
    const std::string end = added_line_end(lines);
    // A last line without a line end would run into the one added.
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = end;
    lines.push_back({text, end});
}

// A new file of a name no other has, made in the directory open at `dir`.
int make_temp(int dir, std::string &name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        if (getentropy(bytes, sizeof bytes) != 0) return -1;
        name = ".tolvanex.";
        for (unsigned char b : bytes)
            name += kLetters[b % (sizeof kLetters - 1)];
        const int fd =
            openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes the list to a new file beside `file`, with the old file's mode
// (0644 for a new list) and owner where allowed, flushed to disk, then
// renamed over it. All of it happens relative to the list's directory, which
// a list past PATH_MAX needs.
bool write_lines(const std::string &file, const std::vector<ListLine> &lines) {
    PathAt where(directory_of(file));
    const int dir =
        where.ok() ? openat(where.dir(), where.name(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dir < 0) return false;
    const std::string leaf = file.substr(file.rfind('/') + 1);
    std::string temp;
    int fd = make_temp(dir, temp);
    if (fd < 0) {
        const int err = errno;
        close(dir);
        errno = err;
        return false;
    }
    struct stat old;
    bool ok = true;
    if (fstatat(dir, leaf.c_str(), &old, 0) == 0) {
        ok = fchmod(fd, old.st_mode & 07777) == 0;
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the mode is kept all the same.
        }
    } else {
        ok = fchmod(fd, 0644) == 0;
    }
    std::string text;
    for (const ListLine &l : lines)
        text += l.text + l.end;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dir, temp.c_str(), dir, leaf.c_str()) == 0;
    if (!ok) {
        const int err = errno;
        unlinkat(dir, temp.c_str(), 0);
        close(dir);
        errno = err;
        return false;
    }
    // The descriptor above only names the directory; syncing takes one open
    // for reading, which a directory without read permission may refuse.
    if (const int synced = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); synced >= 0) {
        fsync(synced);
        close(synced);
    }
    close(dir);
    return true;
}

// The file written for a list file found: the name the walk found with
// every link on its way resolved.
struct Target {
    std::string file;
};

// The file written for a list found as `path`, each link on the way (the
// list's own or a directory's) followed only to a target its owner owns:
// another user's link must not make this edit rewrite a file that user
// could not.
std::optional<std::string> written_file(const std::string &path) {
    return written_target("dnlist", path);
}

// The files to write for the lists found, each written once.
bool resolve_targets(const std::vector<std::string> &found, std::vector<Target> &out) {
    out.clear();
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string &path : found) {
        std::optional<std::string> written = written_file(path);
        if (!written) return false;
        const std::string &file = *written;
        struct stat st;
        if (stat_any(file, st, true) != 0) {
            std::fprintf(stderr, "tolvanex dnlist: cannot read %s; nothing changed\n",
                         path.c_str());
            return false;
        }
        if (std::find(seen.begin(), seen.end(), std::make_pair(st.st_dev, st.st_ino)) != seen.end())
            continue;
        seen.emplace_back(st.st_dev, st.st_ino);
        out.push_back({file});
    }
    return true;
}

// Parts of the walk this tool could not read are told of; a remove could
// leave the DN in a file there, so it is refused.
bool unread_walk(bool refuse, const ListWalk &walk) {
    for (const std::string &path : walk.unread)
        std::fprintf(stderr,
                     "tolvanex dnlist: %s cannot be read, so a list file there is unseen%s\n",
                     path.c_str(), refuse ? "; nothing changed" : "");
    return refuse && !walk.unread.empty();
}

bool stopped_walk(const ListWalk &walk) {
    if (!walk.stopped) return false;
    std::fprintf(stderr,
                 "tolvanex dnlist: the DN-list directories hold more than %ld entries, "
                 "more than the library reads; nothing changed\n",
                 kMaxEntries);
    return true;
}

// Finds the files to write with the locks of their directories held, so
// that no other edit changes or makes one before this edit renames over it.
int locked_targets(bool add, const std::string &url, const std::string &name,
                   const std::vector<std::string> &dirs, DirLocks &locks,
                   std::vector<Target> &targets) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        ListWalk walk = find_lists(url, dirs);
        if (stopped_walk(walk) || (!add && unread_walk(true, walk))) return kCannot;
        if (!resolve_targets(walk.files, targets)) return kCannot;
        if (targets.empty()) {
            if (!add) {
                std::fprintf(stderr, "tolvanex dnlist: no list %s in %s\n", url.c_str(),
                             dirs.empty() ? "(no directory)" : dirs[0].c_str());
                return kCannot;
            }
            if (dirs.empty())
                return usage_error("dnlist", "no DN-list directory to make the list in");
            const std::string made = dirs[0] + "/" + name;
            std::optional<std::string> file = written_file(made);
            if (!file) return kCannot;
            targets.push_back({*file});
        }
        std::vector<std::string> need;
        for (const Target &t : targets)
            need.push_back(directory_of(t.file));
        if (std::all_of(need.begin(), need.end(),
                        [&](const std::string &d) { return locks.holds(d); })) {
            unread_walk(false, walk);
            return kOk;
        }
        locks.release();
        std::string problem;
        if (!locks.lock(need, problem)) {
            std::fprintf(stderr, "tolvanex dnlist: %s; nothing changed\n", problem.c_str());
            return kCannot;
        }
    }
    std::fprintf(stderr, "tolvanex dnlist: the files of %s keep changing; nothing changed\n",
                 url.c_str());
    return kCannot;
}

int change_list(bool add, const std::string &url, const std::vector<std::string> &given,
                const std::vector<std::string> &dirs) {
    std::vector<std::string> dns;
    for (const std::string &dn : given) {
        std::optional<std::string> slash = slash_form(dn);
        if (!slash) {
            std::fprintf(stderr,
                         "tolvanex dnlist: '%s' is no DN the library can read; nothing "
                         "changed\n",
                         dn.c_str());
            return kCannot;
        }
        dns.push_back(*slash);
    }
    if (poses_as_other_credential(url)) {
        std::fprintf(stderr,
                     "tolvanex dnlist: %s is named like a credential of another kind, so the "
                     "library reads no file of it as a list; nothing changed\n",
                     url.c_str());
        return kCannot;
    }
    std::optional<std::string> name = encoded_name(url);
    if (!name) return kCannot;
    DirLocks locks;
    std::vector<Target> targets;
    if (int found = locked_targets(add, url, *name, dirs, locks, targets); found != kOk)
        return found;
    // One file suffices to make a DN a member; every file must lose it for
    // the DN to stop being one.
    if (add) targets.resize(1);
    std::vector<std::vector<ListLine>> contents(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        struct stat st;
        if (stat_any(targets[i].file, st, true) == 0 && !read_lines(targets[i].file, contents[i])) {
            std::fprintf(stderr, "tolvanex dnlist: cannot read %s; nothing changed\n",
                         targets[i].file.c_str());
            return kCannot;
        }
    }
    int status = kOk;
    for (const std::string &dn : dns) {
        // A line is the DN only byte for byte; one that is the DN padded
        // matches nobody and is neither the DN's to remove nor to stand for it.
        auto is_dn = [&](const ListLine &l) { return l.text == dn; };
        bool held = false;
        for (std::vector<ListLine> &lines : contents) {
            held = held || std::any_of(lines.begin(), lines.end(), is_dn);
            if (!add) std::erase_if(lines, is_dn);
        }
        if (!held)
            for (std::size_t i = 0; i < targets.size(); ++i)
                for (const ListLine &l : contents[i])
                    if (matches_nobody(l.text) && trimmed(l.text) == dn)
                        note_matches_nobody(targets[i].file, l,
                                            add ? "; " + dn + " is added as a line of its own"
                                                : "; it is left as it is");
        if (add && !held) append_line(contents[0], dn);
        if (!add && !held) {
            std::fprintf(stderr, "tolvanex dnlist: %s is not in %s\n", dn.c_str(), url.c_str());
            status = kNo;
        }
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!write_lines(targets[i].file, contents[i])) {
            std::fprintf(stderr, "tolvanex dnlist: cannot write %s: %s; it is left as it was\n",
                         targets[i].file.c_str(), std::strerror(errno));
            for (std::size_t j = 0; j < i; ++j)
                std::fprintf(stderr, "tolvanex dnlist: %s was written all the same\n",
                             targets[j].file.c_str());
            return kCannot;
        }
    }
    for (std::size_t i = 0; i < targets.size(); ++i)
        std::printf("%s: %zu DNs\n", targets[i].file.c_str(), members_of(contents[i]).size());
    // Saved is saved: a report that could not be printed does not undo it.
    if (flush_stdout() != kOk)
        std::fprintf(stderr, "tolvanex dnlist: saved, but the report could not be written\n");
    return status;
}

// Every DN of every file of the list, once each, as the walk reads them;
// a line that matches nobody is told of on standard error, not shown.
int show_list(const std::string &url, const std::vector<std::string> &dirs) {
    ListWalk walk = find_lists(url, dirs);
    unread_walk(false, walk);
    std::vector<std::string> shown;
    if (walk.files.empty()) {
        std::fprintf(stderr, "tolvanex dnlist: no list %s can be read\n", url.c_str());
        return kCannot;
    }
    for (const std::string &file : walk.files) {
        std::vector<ListLine> lines;
        if (!read_lines(file, lines)) {
            std::fprintf(stderr, "tolvanex dnlist: %s cannot be read\n", file.c_str());
            return kCannot;
        }
        for (const ListLine &l : lines)
            if (matches_nobody(l.text))
                note_matches_nobody(file, l, ", since a line must equal a DN byte for byte");
        for (const std::string &dn : members_of(lines))
            if (std::find(shown.begin(), shown.end(), dn) == shown.end()) shown.push_back(dn);
    }
    if (walk.files.size() > 1)
        for (const std::string &file : walk.files)
            std::fprintf(stderr, "tolvanex dnlist: %s is kept in %s\n", url.c_str(), file.c_str());
    if (walk.stopped)
        std::fprintf(stderr,
                     "tolvanex dnlist: the DN-list directories hold more than %ld entries; "
                     "the library reads no further either\n",
                     kMaxEntries);
    for (const std::string &l : shown)
        std::printf("%s\n", l.c_str());
    return flush_stdout();
}

// The library's own walk, as a server makes it, names the lists.
int which_lists(const std::string &dn, const std::vector<std::string> &dirs) {
    std::optional<std::string> slash = slash_form(dn);
    if (!slash) {
        std::fprintf(stderr, "tolvanex dnlist: '%s' is no DN the library can read\n", dn.c_str());
        return kCannot;
    }
    UserOptions who;
    who.dn = *slash;
    std::string path;
    for (const std::string &d : dirs)
        path += (path.empty() ? "" : ":") + d;
    who.dn_lists = path;
    UserPtr user;
    if (!make_user("dnlist", who, user)) return kCannot;
    int found = 0;
    for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next) {
        std::printf("%s\n", c->auri);
        ++found;
    }
    if (flush_stdout() != kOk) return kCannot;
    return found != 0 ? kOk : kNo;
}

} // namespace

std::optional<std::vector<std::string>>
dn_list_members(const std::string &url, const std::string &searchpath, std::string &why) {
    std::vector<std::string> dirs;
    for (std::size_t start = 0; start <= searchpath.size();) {
        std::size_t colon = searchpath.find(':', start);
        if (colon == std::string::npos) colon = searchpath.size();
        if (colon > start) dirs.push_back(searchpath.substr(start, colon - start));
        start = colon + 1;
    }
    ListWalk walk = find_lists(url, dirs);
    if (walk.stopped) {
        why = "the DN-list directories hold more than " + std::to_string(kMaxEntries) +
              " entries, more than the library reads";
        return std::nullopt;
    }
    if (!walk.unread.empty()) {
        why = walk.unread.front() + " cannot be read, so a file of the list there is unseen";
        return std::nullopt;
    }
    std::vector<std::string> out;
    if (walk.files.empty()) why = "missing";
    for (const std::string &file : walk.files) {
        std::vector<ListLine> lines;
        if (!read_lines(file, lines)) {
            why = file + " cannot be read";
            return std::nullopt;
        }
        for (const std::string &dn : members_of(lines))
            if (std::find(out.begin(), out.end(), dn) == out.end()) out.push_back(dn);
    }
    return out;
}

int cmd_dnlist(const Args &args) {
    const char *cmd = kDnlist.name;
    Parsed p;
    if (std::optional<int> stop = parse(kDnlist, args, p)) return *stop;
    const std::vector<std::string> &ops = p.operands();
    if (ops.empty()) return usage_error(cmd, "missing add, remove, show or which");
    const std::string &op = ops[0];
    std::vector<std::string> dirs = directories(p);
    // --dn and --cert name one more DN, as in the other commands.
    std::vector<std::string> named;
    if (std::optional<std::string> form = p.value("--dn-form")) {
        std::optional<DnForm> f = dn_form_named(*form);
        if (!f)
            return usage_error(cmd, "--dn-form takes auto, slash, rfc2253 or oneline, not '" +
                                        *form + "'");
        operand_form = *f;
    }
    if (p.has("--dn") || p.has("--cert")) {
        std::optional<std::string> dn;
        if (p.has("--dn") && p.has("--cert"))
            return usage_error(cmd, "--dn and --cert both name the DN: give one");
        if (p.has("--cert")) {
            if (std::optional<int> stop = dn_from_options(cmd, p, dn)) return *stop;
            named.push_back(*dn);
        } else {
            named.push_back(*p.value("--dn"));
        }
    }
    if (op == "add" || op == "remove") {
        if (ops.size() < 2 || ops[1].empty()) return usage_error(cmd, "missing URL");
        std::vector<std::string> dns(ops.begin() + 2, ops.end());
        dns.insert(dns.end(), named.begin(), named.end());
        if (dns.empty()) return usage_error(cmd, "missing DN");
        return change_list(op == "add", ops[1], dns, dirs);
    }
    if (op == "show") {
        if (ops.size() != 2 || ops[1].empty()) return usage_error(cmd, "show takes one URL");
        return show_list(ops[1], dirs);
    }
    if (op == "which") {
        if (ops.size() + named.size() != 2) return usage_error(cmd, "which takes one DN");
        return which_lists(named.empty() ? ops[1] : named[0], dirs);
    }
    return usage_error(cmd, "unknown request '" + op + "'");
}

} // namespace cli
