// SPDX-License-Identifier: Apache-2.0
// The DN-list cache: the DN-list walk of TOLVkoblUserLoadDNlists over
// directory listings and list files kept while their status stays the same
// to the nanosecond, as the ACL cache keeps ACL files. Each call stats every
// directory and list file it would visit, and reads only what changed.
// Listings and lists are shared read-only with counted holds; the lock
// guards only the table, and reading happens outside it.
#include "tolvanex.h"

#include "cache/file_stamp.h"
#include "cache/lru_table.h"
#include "common/cmem.h"
#include "tolv_kobl/dnlist_rules.h"
#include "tolv_kobl/dnlist_scan.h"
#include "url/url_coding.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tolv::block_bytes;
using tolv::now_ns;
using tolv::ns_of;
using tolv::same_stamp;
using tolv::same_time;
using tolv::Stamp;
using tolv::stamp_of;

// Lists larger than this are not held, but read afresh at every call, so
// that one huge file cannot take the memory of the process.
constexpr off_t kMaxHeldList = 16 * 1024 * 1024;

// What one directory listing or list file was when it was read; shared
// read-only by the calls that use it, freed with its last holder.
struct Content {
    std::atomic<long> refs;
    std::size_t bytes;
    // A listing: the names not hidden, in listing order, with their types.
    std::size_t names;
    char **name;
    unsigned char *type;
    // A list file: its decoded name (the credential it gives), whether that
    // name may be a list's, and its lines, sorted.
    char *decoded;
    bool is_list;
    char *text;
    std::string_view *lines;
    std::size_t line_count;
};

void release(Content *c) noexcept {
    if (c == nullptr || c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (std::size_t i = 0; i < c->names; ++i)
        std::free(c->name[i]);
    std::free(c->name);
    std::free(c->type);
    std::free(c->decoded);
    std::free(c->text);
    std::free(c->lines);
    c->refs.~atomic();
    std::free(c);
}

void hold(Content *c) noexcept {
    c->refs.fetch_add(1, std::memory_order_relaxed);
}

Content *new_content() noexcept {
    auto *c = static_cast<Content *>(std::calloc(1, sizeof(Content)));
    if (c == nullptr) return nullptr;
    new (&c->refs) std::atomic<long>(1);
    return c;
}

struct ContentGuard {
    Content *c;
    explicit ContentGuard(Content *content) noexcept : c(content) {}
    ~ContentGuard() { release(c); }
    ContentGuard(const ContentGuard &) = delete;
    ContentGuard &operator=(const ContentGuard &) = delete;
};

// Whether a list's lines hold `dn` as the walk defines it: a line equal to
// it byte for byte, CR and LF runs ending lines.
bool holds(const Content &list, std::string_view dn) noexcept {
    if (dn.empty()) return false;
    return std::binary_search(list.lines, list.lines + list.line_count, dn);
}

// Cuts `text` into its lines and sorts them. False when memory runs out.
bool index_lines(Content &c, std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n'))
            ++i;
        if (i == text.size()) break;
        ++count;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            ++i;
    }
    if (count == 0) return true;
    c.lines = static_cast<std::string_view *>(std::malloc(count * sizeof(std::string_view)));
    if (c.lines == nullptr) return false;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n'))
            ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            ++i;
        c.lines[n++] = std::string_view(text.data() + start, i - start);
    }
    std::sort(c.lines, c.lines + n);
    c.line_count = n;
    return true;
}

// One directory or list file the table holds, by the name the walk gave it.
struct Node {
    Node *chain;
    Node *newer, *older;
    std::size_t hash;
    bool directory;
    Stamp stamp;
    bool racy;
    Content *content;
    std::size_t bytes; // this record with its name
    char *name;        // inside this record's allocation
};

// A directory and a list file of one name are two nodes.
std::size_t hash_name(const char *name, bool directory) noexcept {
    return tolv::hash_name(name, directory ? 1469598103934665603ull : 14695981039346656037ull);
}

Node *new_node(const char *name, std::size_t hash, bool directory) noexcept {
    Node *n = tolv::new_named_node<Node>(name, hash);
    if (n != nullptr) n->directory = directory;
    return n;
}

std::size_t node_bytes(const Node *n) noexcept {
    return n->bytes + (n->content != nullptr ? n->content->bytes : 0);
}

void release_node(Node *n) noexcept {
    if (n == nullptr) return;
    release(n->content);
    std::free(n);
}

using Guard = tolv::TableGuard;

} // namespace

struct TOLVkoblDNlistCache : tolv::LockedTable<Node, node_bytes> {
    Node *find(const char *name, std::size_t hash, bool directory) const noexcept {
        for (Node *n = buckets[hash & (bucket_count - 1)]; n != nullptr; n = n->chain)
            if (n->hash == hash && n->directory == directory && std::strcmp(n->name, name) == 0)
                return n;
        return nullptr;
    }
};

namespace {

// What one call shares over its walk, as the uncached walk's Walk.
struct Call {
    Call(TOLVkoblDNlistCache *c, TOLVkoblUser *u, const TOLVkoblCred *d,
         std::string_view name) noexcept
        : cache(c), user(u), dncred(d), dn(name) {
        path[0] = '\0';
    }
    TOLVkoblDNlistCache *cache;
    TOLVkoblUser *user;
    const TOLVkoblCred *dncred;
    std::string_view dn;
    long entries = 0;
    bool incomplete = false;
    bool stopped = false;
    // Where names are opened from: the directory open at `base_fd` (at first
    // the working directory), with `path` from `base_at` on relative to it.
    // Names grow past what one open takes below a long search-path
    // directory; the uncached walk opens every entry relative to its
    // directory, so the walk goes on from an open directory there too.
    int base_fd = AT_FDCWD;
    std::size_t base_at = 0;
    // The name being looked at, built in place as the walk goes down, so
    // that an unchanged tree is walked without an allocation per entry: a
    // search-path directory one open takes, and a name per level below it.
    char path[PATH_MAX + (tolv::kDnlistMaxDepth + 1) * (NAME_MAX + 1)];
    const char *relative() const noexcept { return path + base_at; }
};

// Makes the directory named by the first `len` bytes of call.path, whose
// listing was taken from the directory `listed`, the one its entries are
// opened from while the guard lives.
class Rebase {
  public:
    explicit Rebase(Call &call) noexcept : call_(call), fd_(call.base_fd), at_(call.base_at) {}
    ~Rebase() {
        if (call_.base_fd != fd_) close(call_.base_fd);
        call_.base_fd = fd_;
        call_.base_at = at_;
    }
    Rebase(const Rebase &) = delete;
    Rebase &operator=(const Rebase &) = delete;
    // False, with the walk failed, when the name no longer leads to `listed`:
    // its entries could not be read faithfully.
    bool at(std::size_t len, const Stamp &listed) noexcept;

  private:
    Call &call_;
    int fd_;
    std::size_t at_;
};

// Ends the name in Call::path where it was when the guard was made.
class PathRestore {
  public:
    PathRestore(char *path, std::size_t len) noexcept : path_(path), len_(len) {}
    ~PathRestore() { path_[len_] = '\0'; }
    PathRestore(const PathRestore &) = delete;
    PathRestore &operator=(const PathRestore &) = delete;

  private:
    char *path_;
    std::size_t len_;
};

struct OnPath {
    dev_t dev;
    ino_t ino;
    const OnPath *parent;
};

bool on_path(const OnPath *dirs, const Stamp &st) noexcept {
    for (; dirs != nullptr; dirs = dirs->parent)
        if (dirs->dev == st.dev && dirs->ino == st.ino) return true;
    return false;
}

// The held content of `name` when its stamp is `now` and it is settled, with
// a hold the caller releases; null when it must be read.
Content *held(Call &call, const char *name, bool directory, const Stamp &now,
              bool &held_before) noexcept {
    TOLVkoblDNlistCache *cache = call.cache;
    const std::size_t hash = hash_name(name, directory);
    Guard guard(cache->lock);
    Node *n = cache->find(name, hash, directory);
    held_before = n != nullptr;
    if (n == nullptr || n->racy || !same_stamp(n->stamp, now)) return nullptr;
    ++cache->stats.hits;
    cache->touch(n);
    hold(n->content);
    return n->content;
}

// Files what was read, replacing what was held; `content` keeps the
// caller's hold.
void keep(Call &call, const char *name, bool directory, const Stamp &stamp, int64_t read_from,
          Content *content, bool held_before) noexcept {
    TOLVkoblDNlistCache *cache = call.cache;
    const std::size_t hash = hash_name(name, directory);
    const bool racy = ns_of(stamp.ctime) + cache->racy_margin_ns >= read_from;
    Node *spare = cache->max_entries > 0 ? new_node(name, hash, directory) : nullptr;
    Content *replaced = nullptr;
    Node *evicted = nullptr;
    {
        Guard guard(cache->lock);
        ++(held_before ? cache->stats.reloads : cache->stats.misses);
        Node *n = cache->max_entries > 0 ? cache->find(name, hash, directory) : nullptr;
        const bool existing = n != nullptr;
        if (existing) {
            cache->stats.bytes -= node_bytes(n);
            replaced = n->content;
            cache->touch(n);
        } else if (spare != nullptr) {
            n = spare;
            spare = nullptr;
            if (cache->stats.entries >= cache->max_entries) evicted = cache->evict_oldest();
        }
        if (n != nullptr) {
            n->stamp = stamp;
            n->racy = racy;
            n->content = content;
            hold(content);
            if (existing)
                cache->stats.bytes += node_bytes(n);
            else
                cache->insert(n);
        }
    }
    std::free(spare);
    release(replaced);
    release_node(evicted);
}

// A list or directory that is there but went unread leaves the walk
// unable to finish, as in the uncached walk.
void cannot_open(Call &call, int err) noexcept {
    if (!tolv::dnlist_nothing_there(err)) call.incomplete = true;
}

// Opens call.path for reading, never blocking, with `flags` besides, and
// takes the status of what was opened. -1, with the walk told, when either
// fails.
int open_entry(Call &call, int flags, struct stat &opened) noexcept {
    const int fd =
        openat(call.base_fd, call.relative(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) {
        cannot_open(call, errno);
        return -1;
    }
    if (fstat(fd, &opened) != 0) {
        cannot_open(call, errno);
        close(fd);
        return -1;
    }
    return fd;
}

// As open_entry, for a list file: -1 also for what is no regular file.
int open_list(Call &call, struct stat &opened) noexcept {
    const int fd = open_entry(call, 0, opened);
    if (fd >= 0 && !S_ISREG(opened.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Rebase::at(std::size_t len, const Stamp &listed) noexcept {
    struct stat opened;
    const int fd = open_entry(call_, O_DIRECTORY, opened);
    if (fd < 0) return false;
    if (opened.st_dev != listed.dev || opened.st_ino != listed.ino) {
        // Replaced since its listing was looked at.
        call_.incomplete = true;
        close(fd);
        return false;
    }
    call_.base_fd = fd;
    call_.base_at = len + 1;
    return true;
}

// Reads the listing of the directory call.path, whose status is `st`. Null
// (and `st` as it was) when it cannot be opened.
Content *read_listing(Call &call, Stamp &st) noexcept {
    struct stat opened;
    const int fd = open_entry(call, O_DIRECTORY, opened);
    if (fd < 0) return nullptr;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        cannot_open(call, errno);
        close(fd);
        return nullptr;
    }
    Content *c = new_content();
    std::size_t capacity = 0;
    bool ok = c != nullptr;
    while (ok) {
        errno = 0;
        const dirent *e = readdir(dir);
        if (e == nullptr) {
            // A listing cut short would hide the lists after the cut.
            if (errno != 0) call.incomplete = true;
            ok = errno == 0;
            break;
        }
        if (e->d_name[0] == '.') continue;
        if (c->names == capacity) {
            const std::size_t grown = capacity < 8 ? 8 : capacity * 2;
            auto **names = static_cast<char **>(std::realloc(c->name, grown * sizeof(char *)));
            if (names != nullptr) c->name = names;
            auto *types = static_cast<unsigned char *>(std::realloc(c->type, grown));
            if (types != nullptr) c->type = types;
            if (names == nullptr || types == nullptr) {
                ok = false;
                break;
            }
            capacity = grown;
        }
        char *copy = tolv::dup_view(e->d_name);
        if (copy == nullptr) {
            ok = false;
            break;
        }
        c->name[c->names] = copy;
        c->type[c->names] = e->d_type;
        ++c->names;
    }
    closedir(dir);
    if (!ok) {
        // Memory ran out, or the listing was cut short.
        call.incomplete = true;
        release(c);
        return nullptr;
    }
    c->bytes = block_bytes(c) + block_bytes(c->name) + block_bytes(c->type);
    for (std::size_t i = 0; i < c->names; ++i)
        c->bytes += block_bytes(c->name[i]);
    st = stamp_of(opened);
    return c;
}

// Reads the list file call.path, whose entry name is `entry`, now `st` by
// stat. Null when it cannot be opened or is no regular file; `incomplete`
// set when it went unread for want of resources or a read failed.
Content *read_list(Call &call, const char *entry, Stamp &st) noexcept {
    Content *c = new_content();
    if (c == nullptr) {
        call.incomplete = true;
        return nullptr;
    }
    ContentGuard guard(c);
    const std::size_t length = std::strlen(entry);
    c->decoded = static_cast<char *>(std::malloc(length + 1));
    if (c->decoded == nullptr) {
        call.incomplete = true;
        return nullptr;
    }
    tolv::url_decode_into(std::string_view(entry, length), c->decoded, false);
    c->is_list = !tolv::dnlist_poses_as_other_credential(c->decoded);
    if (c->is_list) {
        struct stat opened;
        const int fd = open_list(call, opened);
        if (fd < 0) return nullptr;
        const std::size_t size = static_cast<std::size_t>(opened.st_size > 0 ? opened.st_size : 0);
        c->text = static_cast<char *>(std::malloc(size + 1));
        if (c->text == nullptr) {
            close(fd);
            call.incomplete = true;
            return nullptr;
        }
        // The file as far as it goes: one that grows or shrinks meanwhile has
        // a new change time, and is read again at the next call.
        std::size_t got = 0;
        bool failed = false;
        while (got < size) {
            const ssize_t n = read(fd, c->text + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        close(fd);
        if (failed) {
            // Part of the list went unread: whether it holds the name is unknown.
            call.incomplete = true;
            return nullptr;
        }
        if (!index_lines(*c, std::string_view(c->text, got))) {
            call.incomplete = true;
            return nullptr;
        }
        st = stamp_of(opened);
    }
    c->bytes =
        block_bytes(c) + block_bytes(c->decoded) + block_bytes(c->text) + block_bytes(c->lines);
    guard.c = nullptr;
    return c;
}

// A list too large to hold: read through as the uncached walk reads it.
void scan_unheld(Call &call, const char *entry) noexcept {
    tolv::CString decoded(static_cast<char *>(std::malloc(std::strlen(entry) + 1)));
    if (decoded == nullptr) {
        call.incomplete = true;
        return;
    }
    tolv::url_decode_into(entry, decoded.get(), false);
    if (tolv::dnlist_poses_as_other_credential(decoded.get())) return;
    struct stat opened;
    const int fd = open_list(call, opened);
    if (fd < 0) return;
    const std::size_t size =
        std::max(std::size_t{256 * 1024}, tolv::dnlist_min_buffer(call.dn.size()));
    tolv::CString buffer(static_cast<char *>(std::malloc(size)));
    if (buffer == nullptr) {
        close(fd);
        call.incomplete = true;
        return;
    }
    switch (tolv::dnlist_file_holds(fd, call.dn, call.path, std::span<char>(buffer.get(), size),
                                    static_cast<std::size_t>(opened.st_size))) {
    case tolv::ScanResult::holds:
        if (!tolv::dnlist_add_cred(call.user, decoded.get(), call.dncred)) call.incomplete = true;
        break;
    case tolv::ScanResult::read_failed:
        call.incomplete = true;
        break;
    case tolv::ScanResult::absent:
        break;
    }
    close(fd);
}

void visit_list(Call &call, const char *entry, const struct stat &now) noexcept {
    // As the uncached walk: a file that cannot hold the name is not read.
    if (tolv::dnlist_too_short(now.st_size, call.dn.size())) return;
    if (now.st_size > kMaxHeldList) return scan_unheld(call, entry);
    const char *path = call.path;
    Stamp stamp = stamp_of(now);
    bool held_before = false;
    Content *c = held(call, path, false, stamp, held_before);
    if (c == nullptr) {
        const int64_t read_from = now_ns(CLOCK_REALTIME_COARSE);
        c = read_list(call, entry, stamp);
        if (c == nullptr) return;
        keep(call, path, false, stamp, read_from, c, held_before);
    }
    ContentGuard guard(c);
    if (c->is_list && holds(*c, call.dn) &&
        !tolv::dnlist_add_cred(call.user, c->decoded, call.dncred))
        call.incomplete = true;
}

void walk_dir(Call &call, std::size_t len, const Stamp &now, int depth,
              const OnPath *parent) noexcept;

// One entry of a listing, by the type the listing gave it: stat tells
// whether what is there now is still that, as the uncached walk's fstat of
// what it opened does.
void visit_entry(Call &call, std::size_t len, const char *name, unsigned char listed, int depth,
                 const OnPath &self) noexcept {
    if (listed != DT_DIR && listed != DT_REG && listed != DT_LNK && listed != DT_UNKNOWN) return;
    // A directory below the depth bound is not read, so not looked at, as in
    // the uncached walk.
    if (listed == DT_DIR && depth + 1 > tolv::kDnlistMaxDepth) return;
    const std::size_t n = std::strlen(name);
    // The bounds leave room for every name; were one longer, what it names
    // would go unread.
    if (len + 1 + n >= sizeof call.path) {
        call.incomplete = true;
        return;
    }
    PathRestore restore(call.path, len);
    call.path[len] = '/';
    std::memcpy(call.path + len + 1, name, n + 1);
    struct stat st;
    if (fstatat(call.base_fd, call.relative(), &st, 0) != 0) return cannot_open(call, errno);
    const bool is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !S_ISREG(st.st_mode)) return;
    if ((listed == DT_DIR && !is_dir) || (listed == DT_REG && is_dir)) return;
    if (!is_dir) {
        if (call.dn.empty()) return;
        return visit_list(call, name, st);
    }
    const Stamp stamp = stamp_of(st);
    // A link back to a directory already being walked adds nothing new.
    if (on_path(&self, stamp)) return;
    walk_dir(call, len + 1 + n, stamp, depth + 1, &self);
}

// Walks the directory named by the first `len` bytes of call.path, now
// `now` by stat, and below it, as the uncached walk's listing of it does.
void walk_dir(Call &call, std::size_t len, const Stamp &now, int depth,
              const OnPath *parent) noexcept {
    if (depth > tolv::kDnlistMaxDepth || call.stopped) return;
    const char *dir = call.path;
    Stamp stamp = now;
    bool held_before = false;
    Content *listing = held(call, dir, true, stamp, held_before);
    if (listing == nullptr) {
        const int64_t read_from = now_ns(CLOCK_REALTIME_COARSE);
        listing = read_listing(call, stamp);
        if (listing == nullptr) return;
        keep(call, dir, true, stamp, read_from, listing, held_before);
    }
    ContentGuard guard(listing);
    Rebase rebase(call);
    if (len - call.base_at + 1 + NAME_MAX >= PATH_MAX && !rebase.at(len, stamp)) return;
    const OnPath self{stamp.dev, stamp.ino, parent};
    for (std::size_t i = 0; i < listing->names && !call.stopped; ++i) {
        if (++call.entries > tolv::kDnlistMaxEntries) {
            call.stopped = true;
            break;
        }
        visit_entry(call, len, listing->name[i], listing->type[i], depth, self);
    }
}

void walk_top(Call &call, const char *dir) noexcept {
    // A name too long to open fails here, as the uncached walk's open does.
    struct stat st;
    if (stat(dir, &st) != 0) return cannot_open(call, errno);
    if (!S_ISDIR(st.st_mode)) return;
    const std::size_t len = std::strlen(dir);
    if (len >= PATH_MAX) {
        call.incomplete = true;
        return;
    }
    std::memcpy(call.path, dir, len + 1);
    walk_dir(call, len, stamp_of(st), 0, nullptr);
}

} // namespace

/* A DN-list cache of at most `max_entries` directories and list files. */
TOLVkoblDNlistCache *TOLVkoblDNlistCacheNew(size_t max_entries) {
    return tolv::new_locked_table<TOLVkoblDNlistCache>(max_entries);
}

void TOLVkoblDNlistCacheFree(TOLVkoblDNlistCache *cache) {
    tolv::free_locked_table(cache, release_node);
}

/* What TOLVkoblUserLoadDNlists would append and return, from what is held
 * where it is unchanged. */
int TOLVkoblDNlistCacheLoad(TOLVkoblDNlistCache *cache, TOLVkoblUser *user,
                            const char *searchpath) {
    if (cache == nullptr) return 0;
    searchpath = tolv::dnlist_search_path(searchpath);
    if (*searchpath == '\0' || user == nullptr) return 1;
    const TOLVkoblCred *dncred = tolv::dnlist_first_dn_cred(user);
    if (dncred == nullptr) return 1;
    tolv::CString decoded;
    std::string_view dn;
    bool usable = false;
    const bool decoded_ok = tolv::dnlist_decoded_dn(dncred, decoded, dn, usable);
    tolv::CString copy(tolv::dup_view(searchpath));
    if (!decoded_ok || copy == nullptr) return 0;
    if (!usable) return 1;
    Call call(cache, user, dncred, dn);
    char *piece = copy.get();
    for (;;) {
        char *colon = std::strchr(piece, ':');
        if (colon != nullptr) *colon = '\0';
        if (*piece != '\0' && !call.stopped) walk_top(call, piece);
        if (colon == nullptr) break;
        piece = colon + 1;
    }
    return call.incomplete || call.stopped ? 0 : 1;
}

int TOLVkoblDNlistCacheGetStats(const TOLVkoblDNlistCache *cache, TOLVkoblCacheStats *stats) {
    if (cache == nullptr || stats == nullptr) return 0;
    Guard guard(cache->lock);
    *stats = cache->stats;
    return 1;
}
