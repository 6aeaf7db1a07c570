// SPDX-License-Identifier: Apache-2.0
// DN lists: walks the search path's directory trees and gives the user one
// credential, the decoded file name, for each file holding the user's DN.
// A walk that cannot read everything it should says so, so that a denial
// naming a list never silently stops applying.
#include "tolv_kobl/kobl_internal.h"

#include "common/cmem.h"
#include "url/url_coding.h"
#include "tolv_kobl/dnlist_rules.h"
#include "tolv_kobl/dnlist_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxDepth = tolv::kDnlistMaxDepth;
constexpr long kMaxEntries = tolv::kDnlistMaxEntries;

// Lists are read through one buffer of this size per walk, a piece at a time.
constexpr std::size_t kPieceSize = 256 * 1024;

// A directory on the walk's current path, from the search path's directory
// down: one already there is not entered again.
struct OpenDir {
    dev_t dev;
    ino_t ino;
    const OpenDir *parent;
};

// What every directory of one walk shares: the DN credential whose levels the
// list credentials inherit, its decoded name, decoded once per walk, the
// buffer lists are read through, made on first use, and what the walk could
// not do.
struct Walk {
    const TOLVkoblCred *dncred;
    std::string_view dn;
    tolv::CString buffer;
    std::size_t buffer_size = 0;
    long entries = 0;
    bool incomplete = false; // a list or directory went unread for want of resources
    bool stopped = false;    // the entry bound was reached
};

// A list or directory that exists but went unread (refused, out of
// descriptors or memory, a link loop...) can make a deny that names it stop
// applying: the walk fails, and says where. One that is not there is no list.
void cannot_open(Walk &walk, const char *path, int err) {
    if (tolv::dnlist_nothing_there(err)) return;
    walk.incomplete = true;
    if (TOLVerrorLogFunc == nullptr) return;
    char text[128];
    const char *why = strerror_r(err, text, sizeof text);
    TOLV_REPORT("recurse4dnlists cannot open %s: %s", path, why);
}

void out_of_memory(Walk &walk, const char *path) {
    cannot_open(walk, path != nullptr ? path : "(a list)", ENOMEM);
}

// The decoded file name, which names the list; directory entry names are
// short, and decoding never lengthens them.
class DecodedName {
  public:
    explicit DecodedName(const char *file_name) {
        const std::size_t len = std::strlen(file_name);
        text_ = small_;
        if (len >= sizeof small_) {
            large_.reset(static_cast<char *>(std::malloc(len + 1)));
            text_ = large_.get();
        }
        if (text_ != nullptr) tolv::url_decode_into(std::string_view(file_name, len), text_, false);
    }
    DecodedName(const DecodedName &) = delete;
    DecodedName &operator=(const DecodedName &) = delete;
    const char *get() const { return text_; }

  private:
    char small_[512];
    tolv::CString large_;
    char *text_;
};

// Reads an open regular file in pieces and scans it; an empty file, or one
// too short for the name, cannot hold it and is not read.
void scan_file(TOLVkoblUser *user, int fd, const struct stat &st, const char *path,
               const char *name, Walk &walk) {
    if (tolv::dnlist_too_short(st.st_size, walk.dn.size())) return;
    DecodedName decoded(name);
    if (decoded.get() == nullptr) return out_of_memory(walk, path);
    if (walk.buffer == nullptr) {
        walk.buffer_size = std::max(kPieceSize, tolv::dnlist_min_buffer(walk.dn.size()));
        walk.buffer.reset(static_cast<char *>(std::malloc(walk.buffer_size)));
        if (walk.buffer == nullptr) return out_of_memory(walk, path);
    }
    switch (tolv::dnlist_file_holds(fd, walk.dn, path,
                                    std::span<char>(walk.buffer.get(), walk.buffer_size),
                                    static_cast<std::size_t>(st.st_size))) {
    case tolv::ScanResult::holds:
        if (!tolv::dnlist_add_cred(user, decoded.get(), walk.dncred)) out_of_memory(walk, path);
        break;
    case tolv::ScanResult::read_failed:
        // Part of the list went unread: whether it holds the name is unknown.
        walk.incomplete = true;
        TOLV_REPORT("recurse4dnlists cannot read %s", path);
        break;
    case tolv::ScanResult::absent:
        break;
    }
}

bool on_path(const OpenDir *dirs, const struct stat &st) {
    for (; dirs != nullptr; dirs = dirs->parent)
        if (dirs->dev == st.st_dev && dirs->ino == st.st_ino) return true;
    return false;
}

void walk_listing(TOLVkoblUser *user, const char *dir, int dir_fd, int depth, const OpenDir &self,
                  Walk &walk);

// The type of a listing entry before anything is opened: the listing's own
// record where it tells a directory or a regular file, else fstatat, which
// follows links. -1 for anything else, and for an entry that is gone.
int type_before_opening(int dir_fd, const char *name, unsigned char listed, const char *path,
                        Walk &walk) {
    if (listed == DT_DIR) return S_IFDIR;
    if (listed == DT_REG) return S_IFREG;
    if (listed != DT_LNK && listed != DT_UNKNOWN) return -1;
    struct stat seen;
    if (fstatat(dir_fd, name, &seen, 0) != 0) {
        cannot_open(walk, path, errno);
        return -1;
    }
    if (S_ISDIR(seen.st_mode)) return S_IFDIR;
    if (S_ISREG(seen.st_mode)) return S_IFREG;
    return -1;
}

// A file named like a credential of another kind is no list, and is not
// read.
bool poses_as_other_credential(const char *name, const char *path, Walk &walk) {
    DecodedName decoded(name);
    if (decoded.get() == nullptr) {
        out_of_memory(walk, path);
        return true;
    }
    if (!tolv::dnlist_poses_as_other_credential(decoded.get())) return false;
    TOLV_REPORT("recurse4dnlists skips %s: its name is not a list's", path);
    return true;
}

// A regular file that cannot be opened but is too short to hold the name
// holds it not; the cache, which stats before it opens, never opens one.
bool too_short_to_open(int dir_fd, const char *name, const Walk &walk) {
    struct stat seen;
    return fstatat(dir_fd, name, &seen, 0) == 0 && S_ISREG(seen.st_mode) &&
           tolv::dnlist_too_short(seen.st_size, walk.dn.size());
}

// One entry of a listing. Its type is looked at first, so that only
// directories and regular files are ever opened: a FIFO's data is never
// taken, and no terminal or device is opened. The open never blocks, and
// fstat confirms the type of what was opened. It is opened relative to its
// listing, which names the same file as its path without the kernel walking
// the whole path again for every entry.
void visit_entry(TOLVkoblUser *user, const char *dir, int dir_fd, const struct dirent &entry,
                 int depth, const OpenDir &parent, Walk &walk) {
    const char *name = entry.d_name;
    tolv::CString path(tolv::join_path(dir, name));
    if (path == nullptr) return out_of_memory(walk, nullptr);
    const int type = type_before_opening(dir_fd, name, entry.d_type, path.get(), walk);
    if (type < 0) return;
    const bool is_dir = type == S_IFDIR;
    if (!is_dir && walk.dn.empty()) return;
    // What would not be read is not opened, so that it cannot fail the walk.
    if (is_dir && depth + 1 > kMaxDepth) return;
    if (!is_dir && poses_as_other_credential(name, path.get(), walk)) return;
    TOLV_REPORT("recurse4dnlists opens %s", path.get());
    const int fd = openat(
        dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (is_dir ? O_DIRECTORY : 0));
    if (fd < 0) {
        const int err = errno;
        if (!is_dir && too_short_to_open(dir_fd, name, walk)) return;
        cannot_open(walk, path.get(), err);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        cannot_open(walk, path.get(), errno);
        close(fd);
        return;
    }
    // A link back to a directory already being walked adds nothing new.
    if ((st.st_mode & S_IFMT) != static_cast<mode_t>(type) || (is_dir && on_path(&parent, st))) {
        close(fd);
        return;
    }
    if (is_dir) {
        // The descriptor becomes the subtree's listing: the walk holds
        // one descriptor per level, as with a fresh opendir.
        const OpenDir self{st.st_dev, st.st_ino, &parent};
        walk_listing(user, path.get(), fd, depth + 1, self, walk);
        return;
    }
    scan_file(user, fd, st, path.get(), name, walk);
    close(fd);
}

// Walks the directory open at `dir_fd` (which it takes over and closes) and,
// through itself, its subdirectories down to the depth bound. Hidden entries
// are passed over; entries are visited in listing order, at most kMaxEntries
// in one call.
void walk_listing(TOLVkoblUser *user, const char *dir, int dir_fd, int depth, const OpenDir &self,
                  Walk &walk) {
    if (depth > kMaxDepth || walk.stopped) {
        close(dir_fd);
        return;
    }
    DIR *listing = fdopendir(dir_fd);
    if (listing == nullptr) {
        cannot_open(walk, dir, errno);
        close(dir_fd);
        return;
    }
    for (;;) {
        errno = 0;
        const struct dirent *entry = readdir(listing);
        if (entry == nullptr) {
            // A listing cut short hides the lists after the cut.
            if (errno != 0) {
                walk.incomplete = true;
                TOLV_REPORT("recurse4dnlists cannot read %s", dir);
            }
            break;
        }
        if (entry->d_name[0] == '.') continue;
        if (++walk.entries > kMaxEntries) {
            walk.stopped = true;
            TOLV_REPORT("recurse4dnlists stops in %s: more than %ld entries", dir, kMaxEntries);
            break;
        }
        visit_entry(user, dir, dir_fd, *entry, depth, self, walk);
        if (walk.stopped) break;
    }
    closedir(listing);
}

// Walks one directory of the search path at depth 0.
void recurse4dnlists(TOLVkoblUser *user, const char *dir, Walk &walk) {
    const int fd = open(dir, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        cannot_open(walk, dir, errno);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        cannot_open(walk, dir, errno);
        close(fd);
        return;
    }
    const OpenDir self{st.st_dev, st.st_ino, nullptr};
    walk_listing(user, dir, fd, 0, self, walk);
}

} // namespace

namespace tolv {

const char *dnlist_search_path(const char *searchpath) noexcept {
    if (searchpath == nullptr) searchpath = std::getenv("TOLV_DN_LISTS");
    return searchpath != nullptr ? searchpath : kDnlistDefaultSearchPath;
}

bool dnlist_poses_as_other_credential(std::string_view decoded) noexcept {
    for (std::string_view prefix : {"dn:", "fqan:", "dns:", "nist-loa:", "kobl:"})
        if (decoded.starts_with(prefix)) return true;
    return false;
}

const TOLVkoblCred *dnlist_first_dn_cred(const TOLVkoblUser *user) noexcept {
    for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next)
        if (tolv::starts_with(c->auri, "dn:")) return c;
    return nullptr;
}

bool dnlist_decoded_dn(const TOLVkoblCred *dncred, CString &decoded, std::string_view &dn,
                       bool &usable) noexcept {
    const char *name_text = dncred->auri + 3;
    const std::size_t name_length = std::strlen(name_text);
    decoded.reset(static_cast<char *>(std::malloc(name_length + 1)));
    if (decoded == nullptr) return false;
    const std::size_t dn_length =
        url_decode_into(std::string_view(name_text, name_length), decoded.get(), false);
    dn = std::string_view(decoded.get(), dn_length);
    // Such a name would match across lines or by a prefix of itself.
    usable = std::none_of(dn.begin(), dn.end(),
                          [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return true;
}

bool dnlist_add_cred(TOLVkoblUser *user, const char *decoded, const TOLVkoblCred *dncred) noexcept {
    TOLVkoblCred *cred = TOLVkoblCredCreate(decoded, nullptr);
    if (cred == nullptr) return false;
    TOLV_REPORT("recurse4dnlists adds %s", decoded);
    cred->delegation = dncred->delegation;
    cred->nist_loa = dncred->nist_loa;
    cred->aux1 = dncred->aux1;
    cred->aux2 = dncred->aux2;
    TOLVkoblUserAddCred(user, cred);
    return true;
}

} // namespace tolv

/* Walks every directory of the colon-separated search path (by default
 * "TOLV_DN_LISTS", else the system directory) and appends one credential per
 * DN-list file holding the user's distinguished name. 1 when every list and
 * directory could be read; 0 when one that exists went unread (refused, out
 * of descriptors or memory, a failed read...), or the walk reached its bound
 * on entries (the user keeps the credentials found). A name holding CR, LF or NUL is in no list. */
int TOLVkoblUserLoadDNlists(TOLVkoblUser *user, const char *searchpath) {
    searchpath = tolv::dnlist_search_path(searchpath);
    if (*searchpath == '\0' || user == nullptr) return 1;
    const TOLVkoblCred *dncred = tolv::dnlist_first_dn_cred(user);
    if (dncred == nullptr) return 1;

    tolv::CString dn;
    std::string_view decoded;
    bool usable = false;
    const bool decoded_ok = tolv::dnlist_decoded_dn(dncred, dn, decoded, usable);
    tolv::CString copy(tolv::dup_view(searchpath));
    if (!decoded_ok || copy == nullptr) {
        TOLV_REPORT("recurse4dnlists cannot open %s: %s", searchpath, std::strerror(ENOMEM));
        return 0;
    }
    if (!usable) return 1;
    Walk walk{dncred, decoded, nullptr};

    char *piece = copy.get();
    for (;;) {
        char *colon = std::strchr(piece, ':');
        if (colon != nullptr) *colon = '\0';
        if (*piece != '\0' && !walk.stopped) recurse4dnlists(user, piece, walk);
        if (colon == nullptr) break;
        piece = colon + 1;
    }
    return walk.incomplete || walk.stopped ? 0 : 1;
}

/* Keeps a copy of the search path in the user (null for null), then loads as
 * TOLVkoblUserLoadDNlists does with the same arguments. 0 also when the copy
 * cannot be made. */
int TOLVkoblUserSetDNlists(TOLVkoblUser *user, const char *searchpath) {
    bool kept = true;
    if (user != nullptr) {
        std::free(user->dnlists);
        user->dnlists = searchpath != nullptr ? tolv::dup_view(searchpath) : nullptr;
        kept = searchpath == nullptr || user->dnlists != nullptr;
    }
    const int loaded = TOLVkoblUserLoadDNlists(user, searchpath);
    return kept ? loaded : 0;
}

/* Membership of the DN list named by its URL: the DN-list walk gave the user
 * that URL as a credential. */
int TOLVkoblDNlistHasUser(const char *auri, const TOLVkoblUser *user) {
    return TOLVkoblUserHasAURI(user, auri);
}
