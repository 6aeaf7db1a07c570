// DN lists: walks the search path's directory trees and gives the user one
// credential, the decoded file name, for each file holding the user's DN.
#include "tolv_kobl/kobl_internal.h"

#include "common/cmem.h"
#include "http/url_internal.h"
#include "tolv_kobl/dnlist_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxDepth = 8;
constexpr const char *kDefaultSearchPath = "/etc/grid-security/dn-lists";

// Files up to this size are read with one read into the walk's buffer: for
// the small files most lists are, mapping and unmapping costs more than the
// copy. Larger files are mapped and scanned in place.
constexpr std::size_t kReadLimit = 64 * 1024;

// What every directory of one walk shares: the DN credential whose levels the
// list credentials inherit, its decoded name, decoded once per walk, and the
// buffer for small files, made on first use and released with the walk.
struct Walk {
    const TOLVkoblCred *dncred;
    std::string_view dn;
    mutable tolv::CString small_file;
};

// A list skipped for want of descriptors or memory can make a deny that names
// it stop applying, so that one failure is worth a report; a missing or
// unreadable entry is not.
bool lacks_resources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM;
}

void report_cannot_open(const char *path, int err) {
    if (TOLVerrorLogFunc == nullptr || !lacks_resources(err)) return;
    char text[128];
    const char *why = strerror_r(err, text, sizeof text);
    TOLV_REPORT("recurse4dnlists cannot open %s: %s", path, why);
}

// Appends the credential named by the decoded file name, carrying the levels
// of the user's DN credential.
void add_list_cred(TOLVkoblUser *user, const char *file_name, const TOLVkoblCred *dncred) {
    // Directory entry names are short; decoding never lengthens them.
    char small[512];
    tolv::CString large;
    const std::size_t len = std::strlen(file_name);
    char *decoded = small;
    if (len >= sizeof small) {
        large.reset(static_cast<char *>(std::malloc(len + 1)));
        if (large == nullptr) return;
        decoded = large.get();
    }
    tolv::url_decode_into(std::string_view(file_name, len), decoded, false);
    TOLVkoblCred *cred = TOLVkoblCredCreate(decoded, nullptr);
    if (cred == nullptr) return;
    TOLV_REPORT("recurse4dnlists adds %s", decoded);
    cred->delegation = dncred->delegation;
    cred->nist_loa = dncred->nist_loa;
    cred->aux1 = dncred->aux1;
    cred->aux2 = dncred->aux2;
    TOLVkoblUserAddCred(user, cred);
}

// Reads a small file whole into the walk's buffer. False when the buffer
// cannot be had or the read fails; a file that shrank meanwhile gives what it
// still holds.
bool read_small(int fd, std::size_t size, const Walk &walk, std::string_view &bytes) {
    if (walk.small_file == nullptr) {
        walk.small_file.reset(static_cast<char *>(std::malloc(kReadLimit)));
        if (walk.small_file == nullptr) return false;
    }
    char *buffer = walk.small_file.get();
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes = std::string_view(buffer, got);
    return true;
}

// Reads or maps a regular file and scans it; an empty file, or one too short
// for the name, cannot hold it and is neither read nor mapped.
void scan_file(TOLVkoblUser *user, int fd, const struct stat &st, const char *path,
               const char *name, const Walk &walk) {
    if (st.st_size <= 0 || static_cast<std::size_t>(st.st_size) < walk.dn.size()) return;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size <= kReadLimit) {
        std::string_view bytes;
        if (read_small(fd, size, walk, bytes)) {
            if (bytes.size() >= walk.dn.size() && tolv::dnlist_holds(bytes, walk.dn, path))
                add_list_cred(user, name, walk.dncred);
            return;
        }
        // No buffer: the file is mapped like a large one.
    }
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        report_cannot_open(path, errno);
        return;
    }
    const bool holds =
        tolv::dnlist_holds(std::string_view(static_cast<const char *>(map), size), walk.dn, path);
    munmap(map, size);
    if (holds) add_list_cred(user, name, walk.dncred);
}

void walk_listing(TOLVkoblUser *user, const char *dir, int dir_fd, int depth, const Walk &walk);

// One entry of a listing: opened without blocking, so that a FIFO without a
// writer or a device is skipped rather than waited on. It is opened relative
// to its listing, which names the same file as its path without the kernel
// walking the whole path again for every entry.
void visit_entry(TOLVkoblUser *user, const char *dir, int dir_fd, const char *name, int depth,
                 const Walk &walk) {
    tolv::CString path(tolv::join_path(dir, name));
    if (path == nullptr) return;
    TOLV_REPORT("recurse4dnlists opens %s", path.get());
    const int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report_cannot_open(path.get(), errno);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // The descriptor becomes the subtree's listing: the walk holds
            // one descriptor per level, as with a fresh opendir.
            walk_listing(user, path.get(), fd, depth + 1, walk);
            return;
        }
        if (S_ISREG(st.st_mode) && !walk.dn.empty())
            scan_file(user, fd, st, path.get(), name, walk);
    }
    close(fd);
}

// Walks the directory open at `dir_fd` (which it takes over and closes) and,
// through itself, its subdirectories down to the depth bound, which also ends
// cycles of symbolic links. Hidden entries are passed over; entries are
// visited in listing order.
void walk_listing(TOLVkoblUser *user, const char *dir, int dir_fd, int depth, const Walk &walk) {
    if (depth > kMaxDepth) {
        close(dir_fd);
        return;
    }
    DIR *listing = fdopendir(dir_fd);
    if (listing == nullptr) {
        report_cannot_open(dir, errno);
        close(dir_fd);
        return;
    }
    for (;;) {
        const struct dirent *entry = readdir(listing);
        if (entry == nullptr) break;
        if (entry->d_name[0] == '.') continue;
        visit_entry(user, dir, dir_fd, entry->d_name, depth, walk);
    }
    closedir(listing);
}

// Walks one directory of the search path at depth 0.
void recurse4dnlists(TOLVkoblUser *user, const char *dir, int depth, const Walk &walk) {
    if (depth > kMaxDepth) return;
    const int fd = open(dir, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        report_cannot_open(dir, errno);
        return;
    }
    walk_listing(user, dir, fd, depth, walk);
}

const TOLVkoblCred *first_dn_cred(const TOLVkoblUser *user) {
    for (const TOLVkoblCred *c = user->creds; c != nullptr; c = c->next)
        if (tolv::starts_with(c->auri, "dn:")) return c;
    return nullptr;
}

} // namespace

/* Walks every directory of the colon-separated search path (by default
 * "TOLV_DN_LISTS", else the system directory) and appends one credential per
 * DN-list file holding the user's distinguished name. Always 1. */
int TOLVkoblUserLoadDNlists(TOLVkoblUser *user, const char *searchpath) {
    if (searchpath == nullptr) searchpath = std::getenv("TOLV_DN_LISTS");
    if (searchpath == nullptr) searchpath = kDefaultSearchPath;
    if (*searchpath == '\0' || user == nullptr) return 1;
    const TOLVkoblCred *dncred = first_dn_cred(user);
    if (dncred == nullptr) return 1;

    tolv::CString copy(tolv::dup_view(searchpath));
    if (copy == nullptr) return 1;
    const char *name_text = dncred->auri + 3;
    tolv::CString dn(static_cast<char *>(std::malloc(std::strlen(name_text) + 1)));
    if (dn == nullptr) {
        report_cannot_open(copy.get(), ENOMEM);
        return 1;
    }
    // Decoding may yield a zero byte, which ends the name as a C string does.
    tolv::url_decode_into(name_text, dn.get(), false);
    const Walk walk{dncred, std::string_view(dn.get()), nullptr};

    char *piece = copy.get();
    for (;;) {
        char *colon = std::strchr(piece, ':');
        if (colon != nullptr) *colon = '\0';
        if (*piece != '\0') recurse4dnlists(user, piece, 0, walk);
        if (colon == nullptr) break;
        piece = colon + 1;
    }
    return 1;
}

/* Keeps a copy of the search path in the user (null for null), then loads as
 * TOLVkoblUserLoadDNlists does with the same arguments. */
int TOLVkoblUserSetDNlists(TOLVkoblUser *user, const char *searchpath) {
    if (user != nullptr) {
        std::free(user->dnlists);
        user->dnlists = searchpath != nullptr ? tolv::dup_view(searchpath) : nullptr;
    }
    return TOLVkoblUserLoadDNlists(user, searchpath);
}

/* Membership of the DN list named by its URL: the DN-list walk gave the user
 * that URL as a credential. */
int TOLVkoblDNlistHasUser(const char *auri, const TOLVkoblUser *user) {
    return TOLVkoblUserHasAURI(user, auri);
}
