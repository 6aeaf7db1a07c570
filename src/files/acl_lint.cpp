// SPDX-License-Identifier: Apache-2.0
// Lint: reads an ACL file as the loaders do, with the readers' lint hooks
// listening, and adds what only the file system can tell: whether the file can
// be read, whether a per-file ACL names a file that exists, and whether the DN
// lists that credentials name are where the server looks.
#include "tolv_kobl/kobl_internal.h"

#include "files/acl_walk.h"
#include "files/acl_reader.h"
#include "common/cmem.h"
#include "common/lint_sink.h"
#include "common/xml_load.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace {

using tolv::lint::report;

bool name_exists(const char *name) {
    struct stat st;
    return ::stat(name, &st) == 0;
}
using tolv::lint::Sink;

// The first error libxml2 raises while parsing, with its line.
struct ParseError {
    char message[400] = "";
    int line = 0;
    bool seen = false;
    bool no_memory = false;
};

void keep_first_error(void *context, int line, const char *message, bool no_memory) {
    auto *kept = static_cast<ParseError *>(context);
    if (no_memory) kept->no_memory = true;
    if (kept->seen) return;
    kept->seen = true;
    kept->line = line;
    std::snprintf(kept->message, sizeof kept->message, "%s", message);
    // libxml2's messages end with a line feed; findings are one line each.
    std::size_t n = std::strlen(kept->message);
    while (n > 0 && (kept->message[n - 1] == '\n' || kept->message[n - 1] == ' '))
        kept->message[--n] = '\0';
}

// Parses as the loaders do (which keep every node's line), hearing the
// errors that refuse the file.
xmlDoc *load_hearing_errors(const char *filename, ParseError &error) {
    return tolv::xml_load_local_file(filename, keep_first_error, &error);
}

// Whether the file can be had at all, as the loader would have it.
bool check_readable(Sink &sink, const char *filename) {
    struct stat st;
    if (::stat(filename, &st) != 0) {
        report(sink, nullptr, TOLV_LINT_ERROR, "unreadable", "cannot be read: %s",
               std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        report(sink, nullptr, TOLV_LINT_ERROR, "not-regular",
               "not a regular file, so it is never loaded and the server refuses every request "
               "it governs");
        return false;
    }
    int fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        report(sink, nullptr, TOLV_LINT_ERROR, "unreadable", "cannot be read: %s",
               std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

// A ".kobl:NAME" governs the file NAME beside it; without that file it
// governs nothing, which usually means a misspelt name.
void check_per_file_name(Sink &sink, const char *filename) {
    const char *slash = std::strrchr(filename, '/');
    const char *base = slash != nullptr ? slash + 1 : filename;
    if (std::strncmp(base, ".kobl:", 6) != 0 || base[6] == '\0') return;
    const std::size_t dir_length = static_cast<std::size_t>(base - filename);
    tolv::CString target(static_cast<char *>(std::malloc(std::strlen(filename) + 1)));
    if (target == nullptr) {
        sink.incomplete = true;
        return;
    }
    std::memcpy(target.get(), filename, dir_length);
    std::strcpy(target.get() + dir_length, base + 6);
    if (!name_exists(target.get()))
        report(sink, nullptr, TOLV_LINT_WARNING, "no-such-file",
               "'%s' is not in this directory, so this per-file ACL governs nothing", base + 6);
}

// The DN-list walk's bounds: eight levels down, no directory entered again
// while on the current path, and at most this many entries over the whole
// search path; a tree of links between directories could otherwise take hours.
constexpr int kMaxListDepth = 8;
constexpr long kMaxListEntries = 10000;

struct DirOnPath {
    dev_t dev;
    ino_t ino;
    const DirOnPath *parent;
};

struct ListSearch {
    const char *auri;
    long entries = 0;
    bool stopped = false;
    bool &incomplete;
    tolv::CString unreadable; // the first directory or entry that could not be read
};

bool on_path(const DirOnPath *dirs, const struct stat &st) {
    for (; dirs != nullptr; dirs = dirs->parent)
        if (dirs->dev == st.st_dev && dirs->ino == st.st_ino) return true;
    return false;
}

// A directory or entry that is there but cannot be listed or looked at may
// hold the list: the search cannot say it is missing, as the walk, which
// fails there, cannot say it holds nobody.
// The search goes on past it, since the list may still be found elsewhere;
// true (stop) only when memory or descriptors ran out, which is the lint's
// failure, not the tree's.
bool cannot_look(ListSearch &search, const char *path, int err) {
    if (err == ENOENT || err == ENOTDIR) return false;
    if (err == ENOMEM || err == EMFILE || err == ENFILE) {
        search.incomplete = true;
        return true;
    }
    if (search.unreadable != nullptr) return false;
    search.unreadable.reset(tolv::dup_view(path));
    if (search.unreadable != nullptr) return false;
    search.incomplete = true;
    return true;
}

// Whether a regular file whose decoded name is the list's AURI stands in the
// tree below `dir`, open at `dir_fd` (taken over and closed), as the DN-list
// walk visits it: hidden entries passed over, within the walk's bounds, each
// entry looked at relative to its directory as the walk opens it, so that no
// name is too long. True when memory runs out (and `incomplete` set), so that
// no list is named missing for want of it; what cannot be read is kept in
// `unreadable`.
bool in_tree(int dir_fd, const char *dir, int depth, const DirOnPath *parent, ListSearch &search) {
    DIR *listing = fdopendir(dir_fd);
    if (listing == nullptr) {
        const int err = errno;
        close(dir_fd);
        return cannot_look(search, dir, err);
    }
    struct stat self;
    if (::fstat(dirfd(listing), &self) != 0 || on_path(parent, self)) {
        closedir(listing);
        return false;
    }
    const DirOnPath here{self.st_dev, self.st_ino, parent};
    bool found = false;
    const std::size_t dir_length = std::strlen(dir);
    while (!found && !search.stopped) {
        errno = 0;
        const dirent *e = readdir(listing);
        if (e == nullptr) {
            if (errno != 0) found = cannot_look(search, dir, errno);
            break;
        }
        if (e->d_name[0] == '.') continue;
        if (++search.entries > kMaxListEntries) {
            search.stopped = true;
            break;
        }
        const std::size_t size = dir_length + std::strlen(e->d_name) + 2;
        tolv::CString path(static_cast<char *>(std::malloc(size)));
        if (path == nullptr) {
            search.incomplete = true;
            found = true;
            break;
        }
        std::snprintf(path.get(), size, "%s/%s", dir, e->d_name);
        struct stat st;
        if (::fstatat(dirfd(listing), e->d_name, &st, 0) != 0) {
            found = cannot_look(search, path.get(), errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // The walk reads no directory below its bound.
            if (depth + 1 > kMaxListDepth) continue;
            const int fd = ::openat(dirfd(listing), e->d_name,
                                    O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
            found = fd < 0 ? cannot_look(search, path.get(), errno)
                           : in_tree(fd, path.get(), depth + 1, &here, search);
        } else if (S_ISREG(st.st_mode)) {
            tolv::CString decoded(TOLVhttpUrlDecode(e->d_name));
            if (decoded == nullptr) {
                search.incomplete = true;
                found = true;
                break;
            }
            found = std::strcmp(decoded.get(), search.auri) == 0;
        }
    }
    closedir(listing);
    return found;
}

bool in_search_dir(const char *dir, ListSearch &search) {
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? cannot_look(search, dir, errno) : in_tree(fd, dir, 0, nullptr, search);
}

// Looks for the file that DN-list AURI `auri` is read from: its name is the
// AURI URL-encoded (in any spelling), anywhere in the trees of the search
// path's directories.
void check_dn_list(Sink &sink, const xmlNode *node, const char *auri) {
    const char *searchpath = static_cast<const char *>(sink.context);
    tolv::CString dirs(tolv::dup_view(searchpath));
    if (dirs == nullptr) {
        sink.incomplete = true;
        return;
    }
    ListSearch search{auri, 0, false, sink.incomplete, nullptr};
    bool found = false;
    for (char *piece = dirs.get(); piece != nullptr && !found;) {
        char *colon = std::strchr(piece, ':');
        if (colon != nullptr) *colon = '\0';
        found = *piece != '\0' && in_search_dir(piece, search);
        piece = colon != nullptr ? colon + 1 : nullptr;
    }
    if (search.incomplete) return;
    // The walk fails there, wherever the list itself stands.
    if (search.unreadable != nullptr)
        report(sink, node, TOLV_LINT_ERROR, "dn-list-unreadable",
               "%s cannot be read, so the DN-list walk fails and servers deny where the DN "
               "list '%s' is named",
               search.unreadable.get(), auri);
    else if (!found)
        report(sink, node, TOLV_LINT_WARNING, "dn-list-missing",
               "the DN list '%s' is in none of the DN-list directories (%s), so it holds nobody",
               auri, searchpath);
}

const char *language_name(tolv::AclLanguage language) {
    return language == tolv::AclLanguage::xacml ? "XACML" : "ACL";
}

} // namespace

/* Reads the file as the loaders do, with the readers reporting as they read;
 * the ACL read is released again. */
int TOLVkoblAclLint(const char *filename, const char *dnlists, int flags, TOLVlintFunc func,
                    void *arg) {
    if (filename == nullptr || func == nullptr) return -1;
    Sink sink{filename,
              func,
              arg,
              0,
              dnlists != nullptr ? check_dn_list : nullptr,
              dnlists,
              (flags & TOLV_LINT_ENTRIES) != 0,
              0,
              false,
              {}};
    if (!check_readable(sink, filename)) return sink.worst;
    check_per_file_name(sink, filename);

    ParseError error;
    xmlDoc *doc = load_hearing_errors(filename, error);
    if (doc == nullptr) {
        // A readable file that parsed to nothing, or libxml2 out of memory.
        if (!error.seen || error.no_memory) return -1;
        tolv::lint::report_at(sink, error.line, TOLV_LINT_ERROR, "not-xml",
                              "not well-formed XML: %s", error.message);
        return sink.worst;
    }
    const xmlNode *root = xmlDocGetRootElement(doc);
    const tolv::AclLanguage language = tolv::acl_language_of(root);
    if (language == tolv::AclLanguage::unknown) {
        tolv::lint::Listening listening(sink);
        report(sink, root, TOLV_LINT_ERROR, "unknown-root",
               "the root element %s is neither <kobl> nor <Policy>, so no reader takes it",
               root != nullptr ? tolv::lint::node_label(root) : "");
        xmlFreeDoc(doc);
        return sink.worst;
    }
    if (sink.entries)
        report(sink, root, TOLV_LINT_NOTE, language == tolv::AclLanguage::xacml ? "xacml" : "kobl",
               "read as %s", language == tolv::AclLanguage::xacml ? "an XACML policy" : "an ACL");
    TOLVkoblAcl *acl;
    errno = 0;
    {
        tolv::lint::Listening listening(sink);
        acl = tolv::read_acl_document(doc);
    }
    // A reader that ran out of memory refuses without a finding: that is no
    // fault of the file, and no finding may say it is.
    if (acl == nullptr && sink.worst < TOLV_LINT_ERROR && errno == ENOMEM) return -1;
    // Every refusal has its hook; should one be missed, the file still
    // counts as unloadable.
    if (acl == nullptr && sink.worst < TOLV_LINT_ERROR)
        report(sink, nullptr, TOLV_LINT_ERROR, "refused", "the %s reader refuses the document",
               language_name(language));
    TOLVkoblAclFree(acl);
    return sink.incomplete ? -1 : sink.worst;
}
