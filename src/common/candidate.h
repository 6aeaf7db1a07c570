// SPDX-License-Identifier: Apache-2.0
// One look at a candidate name of a file that governs a path: what the ACL
// walks and the page frame's search for its header and footer both make.
#ifndef TOLV_COMMON_CANDIDATE_H
#define TOLV_COMMON_CANDIDATE_H

#include <sys/stat.h>

namespace tolv {

// The two file-system calls a walk makes, so that a cache can make exactly
// these calls and see their results. Each behaves as the system call of its
// name (0, or -1 with errno set). Null members, or no table, mean the system
// calls themselves.
struct WalkCalls {
    int (*stat)(const char *path, struct stat *st, void *arg) = nullptr;  // the path given
    int (*lstat)(const char *name, struct stat *st, void *arg) = nullptr; // each candidate
    void *arg = nullptr;
};

// What a look at one candidate name found. A name governs as soon as it
// exists (lstat succeeds: a dangling link exists too); when its status cannot
// be had for a reason other than its absence, nothing can be decided there,
// and the walk must not go on to a looser ACL above it.
enum class Candidate { absent, exists, cannot_tell };

// One look (lstat) at a candidate name; `st` receives the status when it
// exists.
Candidate look_at_candidate(const char *name, struct stat &st,
                            const WalkCalls *calls = nullptr) noexcept;

} // namespace tolv

#endif
