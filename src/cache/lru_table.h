// SPDX-License-Identifier: Apache-2.0
// The caches' table: an intrusive hash table of nodes chained by `chain`,
// kept in least-recent-use order by `newer` and `older`, with the counts the
// caches report; and the cache around it, with the lock that guards every
// call, its bound and its racy margin, made and freed alike for both caches.
#ifndef TOLV_CACHE_LRU_TABLE_H
#define TOLV_CACHE_LRU_TABLE_H

#include "tolvanex.h"

#include "cache/file_stamp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pthread.h>

namespace tolv {

// What a block from malloc counts in stats.bytes.
inline std::size_t block_bytes(const void *p) noexcept {
    return p != nullptr ? malloc_usable_size(const_cast<void *>(p)) : 0;
}

// FNV-1a of a node's name, from `basis` (a node kind's own keeps kinds apart).
inline std::size_t hash_name(const char *name, uint64_t basis = 14695981039346656037ull) noexcept {
    uint64_t h = basis;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p)
        h = (h ^ *p) * 1099511628211ull;
    return static_cast<std::size_t>(h);
}

// A node with `hash` and a copy of `name` in its own allocation, its other
// fields zero and `bytes` what the allocation counts; null when memory runs
// out.
template <class Node> Node *new_named_node(const char *name, std::size_t hash) noexcept {
    const std::size_t length = std::strlen(name);
    auto *n = static_cast<Node *>(std::malloc(sizeof(Node) + length + 1));
    if (n == nullptr) return nullptr;
    std::memset(n, 0, sizeof(Node));
    n->hash = hash;
    n->name = reinterpret_cast<char *>(n + 1);
    std::memcpy(n->name, name, length + 1);
    n->bytes = block_bytes(n);
    return n;
}

// Zeroed memory is an empty table without buckets (see open_buckets).
// `bytes_of` is what a node counts in stats.bytes while it is in the table.
template <class Node, std::size_t (*bytes_of)(const Node *) noexcept> struct LruTable {
    Node **buckets;
    std::size_t bucket_count; // a power of two
    Node *newest, *oldest;
    TOLVkoblCacheStats stats;

    // The first 16 buckets; false when memory runs out.
    bool open_buckets() noexcept {
        bucket_count = 16;
        buckets = static_cast<Node **>(std::calloc(bucket_count, sizeof(Node *)));
        return buckets != nullptr;
    }

    // Releases every node, newest first, with `release`, then the buckets.
    template <class Release> void release_all(Release release) noexcept {
        for (Node *n = newest; n != nullptr;) {
            Node *older = n->older;
            release(n);
            n = older;
        }
        std::free(buckets);
    }

    void unlink_recency(Node *n) noexcept {
        (n->newer != nullptr ? n->newer->older : newest) = n->older;
        (n->older != nullptr ? n->older->newer : oldest) = n->newer;
        n->newer = n->older = nullptr;
    }

    void make_newest(Node *n) noexcept {
        n->older = newest;
        n->newer = nullptr;
        (newest != nullptr ? newest->newer : oldest) = n;
        newest = n;
    }

    void touch(Node *n) noexcept {
        if (newest == n) return;
        unlink_recency(n);
        make_newest(n);
    }

    void unlink_chain(Node *n) noexcept {
        for (Node **p = &buckets[n->hash & (bucket_count - 1)]; *p != nullptr; p = &(*p)->chain)
            if (*p == n) {
                *p = n->chain;
                return;
            }
    }

    // More buckets when there are more entries than buckets; when memory
    // runs out the chains just grow longer.
    void grow_if_crowded() noexcept {
        if (stats.entries <= bucket_count) return;
        const std::size_t count = bucket_count * 2;
        auto **fresh = static_cast<Node **>(std::calloc(count, sizeof(Node *)));
        if (fresh == nullptr) return;
        for (std::size_t i = 0; i < bucket_count; ++i)
            for (Node *n = buckets[i]; n != nullptr;) {
                Node *next = n->chain;
                n->chain = fresh[n->hash & (count - 1)];
                fresh[n->hash & (count - 1)] = n;
                n = next;
            }
        std::free(buckets);
        buckets = fresh;
        bucket_count = count;
    }

    void insert(Node *n) noexcept {
        Node *&head = buckets[n->hash & (bucket_count - 1)];
        n->chain = head;
        head = n;
        make_newest(n);
        ++stats.entries;
        stats.bytes += bytes_of(n);
        grow_if_crowded();
    }

    // Takes the least recently used node out; the caller releases it.
    Node *evict_oldest() noexcept {
        Node *n = oldest;
        unlink_recency(n);
        unlink_chain(n);
        --stats.entries;
        stats.bytes -= bytes_of(n);
        ++stats.evictions;
        return n;
    }
};

// A cache: the table, the lock taken for a few of its operations only, the
// bound on its nodes, and how close to "now" a change time leaves a stamp
// unproven.
template <class Node, std::size_t (*bytes_of)(const Node *) noexcept>
struct LockedTable : LruTable<Node, bytes_of> {
    mutable pthread_mutex_t lock;
    std::size_t max_entries;
    int64_t racy_margin_ns;
};

// A new empty `Cache` (a LockedTable) of at most `max_entries` nodes; null
// when memory runs out or the lock cannot be made.
template <class Cache> Cache *new_locked_table(std::size_t max_entries) noexcept {
    auto *cache = static_cast<Cache *>(std::calloc(1, sizeof(Cache)));
    if (cache == nullptr) return nullptr;
    if (!cache->open_buckets() || pthread_mutex_init(&cache->lock, nullptr) != 0) {
        std::free(cache->buckets);
        std::free(cache);
        return nullptr;
    }
    cache->max_entries = max_entries;
    cache->racy_margin_ns = racy_margin();
    return cache;
}

// Frees `cache` (null is nothing), each node with `release`.
template <class Cache, class Release>
void free_locked_table(Cache *cache, Release release) noexcept {
    if (cache == nullptr) return;
    cache->release_all(release);
    pthread_mutex_destroy(&cache->lock);
    std::free(cache);
}

class TableGuard {
  public:
    explicit TableGuard(pthread_mutex_t &m) noexcept : m_(m) { pthread_mutex_lock(&m_); }
    ~TableGuard() { pthread_mutex_unlock(&m_); }
    TableGuard(const TableGuard &) = delete;
    TableGuard &operator=(const TableGuard &) = delete;

  private:
    pthread_mutex_t &m_;
};

} // namespace tolv

#endif
