// SPDX-License-Identifier: Apache-2.0
// The ACL cache: governing files found by the uncached lookups' own search,
// their ACLs kept while the files' status stays the same to the nanosecond,
// shared through reference-counted handles, bounded by least-recent use.
// The lock guards only the table; searching, loading and freeing run outside.
#include "tolvanex.h"

#include "files/acl_walk.h"
#include "common/cmem.h"
#include "common/entry_lines.h"
#include "cache/unloadable_reason.h"
#include "cache/file_stamp.h"
#include "cache/lru_table.h"
#include "files/acl_load.h"
#include "tolv_kobl/acl_index.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sys/stat.h>

struct TOLVkoblAclRef {
    std::atomic<long> refs;
    TOLVkoblAcl *acl;
    tolv::AclIndex *index; // made once, so decisions need not walk a long ACL; may be null
    std::size_t bytes;     // the ACL's blocks, its index, name and lines, and this record
    // Beside the ACL, whose records cannot grow: the file it was read from
    // and the line each entry begins on (null when unknown).
    char *file;
    int *lines;
    std::size_t line_count;
};

namespace {

using tolv::block_bytes;
using tolv::hash_name;
using tolv::now_ns;
using tolv::ns_of;
using tolv::same_stamp;
using tolv::same_time;
using tolv::Stamp;
using tolv::stamp_of;

// A failed load is remembered this long at most, so that a failure that had
// nothing to do with the file and was not recognised as such does not
// outlive it for long.
constexpr int64_t kBrokenMemoryNs = 1'000'000'000;

// A load that failed with one of these may succeed on the next try with the
// file unchanged: memory or descriptors ran out, or a signal came.
bool may_pass(int error) noexcept {
    return error == ENOMEM || error == EMFILE || error == ENFILE || error == EAGAIN ||
           error == EINTR;
}

std::size_t acl_bytes(const TOLVkoblAcl *acl) noexcept {
    std::size_t n = block_bytes(acl);
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        n += block_bytes(e);
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
            n += block_bytes(c) + block_bytes(c->auri);
    }
    return n;
}

// Takes over `acl` and the lines, and copies the name; null (the ACL and
// lines released) when memory runs out.
TOLVkoblAclRef *new_ref(TOLVkoblAcl *acl, const char *name, tolv::EntryLines &lines) noexcept {
    auto *ref = static_cast<TOLVkoblAclRef *>(std::malloc(sizeof(TOLVkoblAclRef)));
    char *file = tolv::dup_view(name);
    if (ref == nullptr || file == nullptr) {
        std::free(ref);
        std::free(file);
        TOLVkoblAclFree(acl);
        return nullptr;
    }
    new (&ref->refs) std::atomic<long>(1);
    ref->acl = acl;
    ref->index = tolv::acl_index_new(acl);
    ref->file = file;
    ref->lines = lines.release(ref->line_count);
    ref->bytes = acl_bytes(acl) + tolv::acl_index_bytes(ref->index) + block_bytes(ref) +
                 block_bytes(file) + block_bytes(ref->lines);
    return ref;
}

void hold(TOLVkoblAclRef *ref) noexcept {
    if (ref != nullptr) ref->refs.fetch_add(1, std::memory_order_relaxed);
}

// One governing file: its last stamps and ACL, or the memory of its failure.
struct Entry {
    Entry *chain;         // next in the bucket
    Entry *newer, *older; // the recency list
    std::size_t hash;
    tolv::AclWalk style; // each walk's loader keeps its own entries
    Stamp stamp;
    TOLVkoblAclRef *ref;  // null: the file failed to load
    char *reason;         // malloc'd, when it failed: lint's first error, from one run
    int64_t broken_until; // monotonic time a failure is believed until
    bool racy;            // changed too recently for its stamps to show a later change
    std::size_t bytes;    // this record with its name
    char *name;           // inside this record's allocation
};

Entry *new_entry(const char *name, std::size_t hash, tolv::AclWalk style) noexcept {
    Entry *e = tolv::new_named_node<Entry>(name, hash);
    if (e != nullptr) e->style = style;
    return e;
}

std::size_t entry_bytes(const Entry *e) noexcept {
    return e->bytes + (e->ref != nullptr ? e->ref->bytes : 0) + block_bytes(e->reason);
}

using Guard = tolv::TableGuard;

} // namespace

struct TOLVkoblCache : tolv::LockedTable<Entry, entry_bytes> {
    Entry *find(const char *name, std::size_t hash, tolv::AclWalk style) const noexcept {
        for (Entry *e = buckets[hash & (bucket_count - 1)]; e != nullptr; e = e->chain)
            if (e->hash == hash && e->style == style && std::strcmp(e->name, name) == 0) return e;
        return nullptr;
    }
};

namespace {

// Releases an entry taken out of the table, and its hold on the ACL.
void release_entry(Entry *e) noexcept {
    if (e == nullptr) return;
    TOLVkoblAclRefRelease(e->ref);
    std::free(e->reason);
    std::free(e);
}

} // namespace

/* A cache bounded by `max_entries` files; null when memory runs out. */
TOLVkoblCache *TOLVkoblCacheNew(size_t max_entries) {
    return tolv::new_locked_table<TOLVkoblCache>(max_entries);
}

/* Releases the cache and its holds; handles given out stay valid. */
void TOLVkoblCacheFree(TOLVkoblCache *cache) {
    tolv::free_locked_table(cache, release_entry);
}

const TOLVkoblAcl *TOLVkoblAclRefGet(const TOLVkoblAclRef *ref) {
    return ref != nullptr ? ref->acl : nullptr;
}

/* The held ACL's decision, from its index when nothing asks for the walk. */
TOLVkoblPerm TOLVkoblAclRefExplainUser(const TOLVkoblAclRef *ref, const TOLVkoblUser *user,
                                       int flags, TOLVkoblExplainFunc func, void *arg) {
    if (ref == nullptr) return TOLV_PERM_NONE;
    if (func == nullptr && (flags & TOLV_DECIDE_EXCLUSIVE) == 0 && ref->index != nullptr)
        return tolv::acl_index_test_user(ref->index, user);
    return TOLVkoblAclExplainUser(ref->acl, user, flags, func, arg);
}

void TOLVkoblAclRefRelease(TOLVkoblAclRef *ref) {
    if (ref == nullptr) return;
    if (ref->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    tolv::acl_index_free(ref->index);
    TOLVkoblAclFree(ref->acl);
    std::free(ref->file);
    std::free(ref->lines);
    ref->refs.~atomic();
    std::free(ref);
}

const char *TOLVkoblAclRefFile(const TOLVkoblAclRef *ref) {
    return ref != nullptr ? ref->file : nullptr;
}

int TOLVkoblAclRefEntryLine(const TOLVkoblAclRef *ref, int index) {
    if (ref == nullptr || index < 0 || static_cast<std::size_t>(index) >= ref->line_count) return 0;
    return ref->lines[index];
}

int TOLVkoblCacheGetStats(const TOLVkoblCache *cache, TOLVkoblCacheStats *stats) {
    if (cache == nullptr || stats == nullptr) return 0;
    Guard guard(cache->lock);
    *stats = cache->stats;
    return 1;
}

namespace {

// What a lookup hands back besides its result; the reason, when asked for,
// only with TOLV_LOOKUP_UNLOADABLE.
struct Out {
    TOLVkoblAclRef **acl;
    char **aclname;
    char **reason;
};

// The outcome of one lookup, before the governing file's name is copied out;
// takes over `ref` and `why`.
int answer(TOLVkoblAclRef *ref, int result, const char *name, char *why, const Out &out) noexcept {
    if (out.reason != nullptr && result == TOLV_LOOKUP_UNLOADABLE) {
        // No reason, no faithful answer: memory ran out.
        if (why == nullptr) return TOLV_LOOKUP_FAILED;
        *out.reason = why;
        why = nullptr;
    }
    std::free(why);
    if (out.aclname != nullptr && name != nullptr) {
        *out.aclname = tolv::dup_view(name);
        if (*out.aclname == nullptr) {
            TOLVkoblAclRefRelease(ref);
            if (out.reason != nullptr) {
                std::free(*out.reason);
                *out.reason = nullptr;
            }
            return TOLV_LOOKUP_FAILED;
        }
    }
    *out.acl = ref;
    return result;
}

// Loads `name` as the uncached lookup of `style` would, reporting what it reports.
// Loads as the uncached lookup would, and gives the status of the file the
// parse read: a name switched to another file between the walk's look and
// the open must not pair one file's stamps with another's content.
// The readers tell `lines` where each entry of the ACL begins.
TOLVkoblAcl *load(const char *name, tolv::AclWalk style, struct stat *opened,
                  tolv::EntryLines &lines) noexcept {
    tolv::CollectingEntryLines listening(lines);
    return style == tolv::AclWalk::kobl ? tolv::load_acl_reporting(name, opened)
                                        : tolv::load_acl_quietly(name, opened);
}

constexpr int kTypeFlags = TOLV_LOOKUP_TYPE_DIR | TOLV_LOOKUP_TYPE_OTHER | TOLV_LOOKUP_TYPE_ABSENT;

// What a lookup's walk saw: the last candidate's status, and what the host
// told of the path itself.
struct Seen {
    struct stat st;
    int told;
    int err; // why the last candidate's status could not be had
};

int told_stat(const char *, struct stat *st, void *arg) noexcept {
    const int told = static_cast<const Seen *>(arg)->told;
    if (told == TOLV_LOOKUP_TYPE_ABSENT) {
        errno = ENOENT;
        return -1;
    }
    std::memset(st, 0, sizeof *st);
    st->st_mode = told == TOLV_LOOKUP_TYPE_DIR ? S_IFDIR : S_IFREG;
    return 0;
}

} // namespace

namespace {

// Both lookups, with the reason and whether the answer was held; see the
// header.
int lookup(TOLVkoblCache *cache, const char *path, int flags, const Out &out,
           int *cached) noexcept {
    if (cached != nullptr) *cached = 0;
    if (out.aclname != nullptr) *out.aclname = nullptr;
    if (out.reason != nullptr) *out.reason = nullptr;
    if (out.acl == nullptr) return TOLV_LOOKUP_FAILED;
    *out.acl = nullptr;
    if (cache == nullptr) return TOLV_LOOKUP_FAILED;
    const auto style =
        (flags & TOLV_LOOKUP_XACML) != 0 ? tolv::AclWalk::xacml : tolv::AclWalk::kobl;
    const int told = flags & kTypeFlags;
    if (told != 0 && told != TOLV_LOOKUP_TYPE_DIR && told != TOLV_LOOKUP_TYPE_OTHER &&
        told != TOLV_LOOKUP_TYPE_ABSENT)
        return TOLV_LOOKUP_FAILED;

    // The walk's own calls; the last candidate looked at is the one that
    // governs, and its status is kept.
    Seen seen;
    seen.told = told;
    seen.err = 0;
    tolv::WalkCalls calls;
    calls.arg = &seen;
    // The walk asks only whether the path is a directory, exists as something
    // else, or cannot be had: what the host has just found answers that.
    if (told != 0) calls.stat = told_stat;
    calls.lstat = [](const char *candidate, struct stat *st, void *arg) {
        const int result = ::lstat(candidate, st);
        if (result == 0)
            static_cast<Seen *>(arg)->st = *st;
        else
            static_cast<Seen *>(arg)->err = errno;
        return result;
    };
    tolv::CString name;
    switch (tolv::find_governing_acl(path, style, name, &calls)) {
    case tolv::WalkResult::none:
        return TOLV_LOOKUP_NONE;
    case tolv::WalkResult::failed:
        return TOLV_LOOKUP_FAILED;
    case tolv::WalkResult::cannot_tell:
        return answer(nullptr, TOLV_LOOKUP_UNLOADABLE, name.get(),
                      out.reason != nullptr
                          ? tolv::unexaminable_reason(name != nullptr ? name.get() : path, seen.err)
                          : nullptr,
                      out);
    case tolv::WalkResult::found:
        break;
    }
    struct stat st = seen.st;
    // A link governs by existing; what is read is the file it leads to, so
    // that file's status is what must stay the same. A link that leads
    // nowhere cannot be loaded, and what the loader says is the answer.
    bool keep = true;
    if (S_ISLNK(st.st_mode) && ::stat(name.get(), &st) != 0) keep = false;
    Stamp stamp = stamp_of(st);
    const std::size_t hash = hash_name(name.get()) ^ static_cast<std::size_t>(style);
    bool held_before = false;
    bool hit = false;
    TOLVkoblAclRef *ref = nullptr;
    char *why = nullptr;
    bool why_failed = false, why_unkept = false;
    if (keep) {
        Guard guard(cache->lock);
        if (Entry *e = cache->find(name.get(), hash, style); e != nullptr) {
            held_before = true;
            if (same_stamp(e->stamp, stamp) && !e->racy &&
                (e->ref != nullptr || now_ns(CLOCK_MONOTONIC_COARSE) < e->broken_until)) {
                hit = true;
                ++cache->stats.hits;
                cache->touch(e);
                ref = e->ref;
                hold(ref);
                if (ref == nullptr && out.reason != nullptr) {
                    why_unkept = e->reason == nullptr;
                    if (!why_unkept) why_failed = (why = tolv::dup_view(e->reason)) == nullptr;
                }
            }
        }
    }
    if (hit) {
        if (cached != nullptr) *cached = 1;
        if (why_failed) return TOLV_LOOKUP_FAILED;
        // Memory ran out when the reason was to be kept: it is had afresh.
        if (why_unkept) {
            bool lasting;
            why = tolv::unloadable_reason(name.get(), lasting);
        }
        return answer(ref, ref != nullptr ? TOLV_LOOKUP_FOUND : TOLV_LOOKUP_UNLOADABLE, name.get(),
                      why, out);
    }

    // Stamps whose change time is not clearly older than this moment could
    // be repeated by a change made in the same clock tick after the read.
    const int64_t read_from = now_ns(CLOCK_REALTIME_COARSE);
    errno = 0;
    struct stat opened;
    tolv::EntryLines lines;
    TOLVkoblAcl *loaded = load(name.get(), style, &opened, lines);
    if (loaded != nullptr) stamp = stamp_of(opened);
    const bool racy = ns_of(stamp.ctime) + cache->racy_margin_ns >= read_from;
    const bool transient = !keep || (loaded == nullptr && may_pass(errno));
    if (loaded != nullptr) {
        // A line count that is not the ACL's would name wrong lines.
        std::size_t entries = 0;
        for (const TOLVkoblEntry *e = loaded->entries; e != nullptr; e = e->next)
            ++entries;
        if (lines.count != entries) lines.failed = true;
        ref = new_ref(loaded, name.get(), lines);
        if (ref == nullptr) return TOLV_LOOKUP_FAILED;
    }
    // A file remembered as broken keeps its reason, so that lint reads an
    // unchanged broken file once; one not remembered is examined only when
    // asked about.
    const bool remembered = !transient && cache->max_entries > 0;
    bool lasting = false;
    if (loaded == nullptr && (remembered || out.reason != nullptr))
        why = tolv::unloadable_reason(name.get(), lasting);
    char *kept_why = nullptr;
    if (loaded == nullptr && remembered && lasting && why != nullptr) {
        kept_why = out.reason != nullptr ? tolv::dup_view(why) : why;
        if (out.reason == nullptr) why = nullptr;
    }

    // Whatever enters the table is made, and whatever leaves it released,
    // while the lock is not held.
    Entry *spare = cache->max_entries > 0 ? new_entry(name.get(), hash, style) : nullptr;
    TOLVkoblAclRef *replaced = nullptr;
    char *replaced_why = nullptr;
    Entry *evicted = nullptr;
    {
        Guard guard(cache->lock);
        ++(held_before ? cache->stats.reloads : cache->stats.misses);
        Entry *e = cache->max_entries > 0 ? cache->find(name.get(), hash, style) : nullptr;
        const bool existing = e != nullptr;
        if (transient) {
            // Nothing learnt of the file: what is held stays, nothing is added.
            e = nullptr;
        } else if (existing) {
            cache->stats.bytes -= entry_bytes(e);
            replaced = e->ref;
            replaced_why = e->reason;
            e->reason = nullptr;
            cache->touch(e);
        } else if (spare != nullptr) {
            e = spare;
            spare = nullptr;
            if (cache->stats.entries >= cache->max_entries) evicted = cache->evict_oldest();
        }
        // Without a record (no room kept, or no memory) the caller's handle
        // is the only one: the answer is still the uncached one.
        if (e != nullptr) {
            e->stamp = stamp;
            e->racy = racy;
            e->ref = ref;
            e->reason = kept_why;
            kept_why = nullptr;
            e->broken_until = now_ns(CLOCK_MONOTONIC_COARSE) + kBrokenMemoryNs;
            hold(ref);
            if (existing)
                cache->stats.bytes += entry_bytes(e);
            else
                cache->insert(e);
        }
    }
    std::free(spare);
    std::free(kept_why);
    std::free(replaced_why);
    TOLVkoblAclRefRelease(replaced);
    release_entry(evicted);
    return answer(ref, ref != nullptr ? TOLV_LOOKUP_FOUND : TOLV_LOOKUP_UNLOADABLE, name.get(), why,
                  out);
}

} // namespace

/* The ACL governing `path`, fresh at every call; see the header. */
int TOLVkoblCacheLookup(TOLVkoblCache *cache, const char *path, int flags, TOLVkoblAclRef **acl,
                        char **aclname) {
    return lookup(cache, path, flags, Out{acl, aclname, nullptr}, nullptr);
}

/* As TOLVkoblCacheLookup, with the reason for an unloadable file and whether
 * the answer was held; see the header. */
int TOLVkoblCacheLookupWhy(TOLVkoblCache *cache, const char *path, int flags, TOLVkoblAclRef **acl,
                           char **aclname, char **reason, int *cached) {
    return lookup(cache, path, flags, Out{acl, aclname, reason}, cached);
}
