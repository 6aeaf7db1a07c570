// SPDX-License-Identifier: Apache-2.0
// The caches' table: an intrusive hash table of nodes chained by `chain`,
// kept in least-recent-use order by `newer` and `older`, with the counts the
// caches report. Zeroed memory is an empty table without buckets; the owner
// allocates the first power-of-two array and guards every call.
#ifndef TOLV_CACHE_LRU_TABLE_H
#define TOLV_CACHE_LRU_TABLE_H

#include "tolvanex.h"

#include <cstddef>
#include <cstdlib>

namespace tolv {

// `bytes_of` is what a node counts in stats.bytes while it is in the table.
template <class Node, std::size_t (*bytes_of)(const Node *) noexcept> struct LruTable {
    Node **buckets;
    std::size_t bucket_count; // a power of two
    Node *newest, *oldest;
    TOLVkoblCacheStats stats;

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

} // namespace tolv

#endif
