// SPDX-License-Identifier: Apache-2.0
// What identifies one version of a file or directory, for both caches, and
// when a stamp is too recent to prove it. A save that renames over a file
// brings a new inode; a rewrite in place a new change time, which no caller
// can set.
#ifndef TOLV_CACHE_FILE_STAMP_H
#define TOLV_CACHE_FILE_STAMP_H

#include <cstdint>
#include <ctime>
#include <sys/stat.h>

namespace tolv {

struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
};

inline bool same_time(const timespec &a, const timespec &b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline bool same_stamp(const Stamp &a, const Stamp &b) noexcept {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same_time(a.mtime, b.mtime) &&
           same_time(a.ctime, b.ctime);
}

inline Stamp stamp_of(const struct stat &st) noexcept {
    return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

inline int64_t ns_of(const timespec &t) noexcept {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline int64_t now_ns(clockid_t clock) noexcept {
    timespec t;
    clock_gettime(clock, &t);
    return ns_of(t);
}

// How close to the time a file was read its change time leaves its stamp
// unproven. Change times come from the kernel's coarse clock; two of its
// ticks cover a change made in the tick in which the file was read.
inline int64_t racy_margin() noexcept {
    timespec res;
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return 20'000'000;
    return 2 * ns_of(res) + 1'000'000;
}

} // namespace tolv

#endif
