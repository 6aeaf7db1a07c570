// What the two ACL file families share: the ".kobl" name test and the walks
// to the file that governs a path.
#ifndef TOLV_COMMON_ACL_FILES_H
#define TOLV_COMMON_ACL_FILES_H

#include "common/cmem.h"
#include "tolvanex.h"

#include <sys/stat.h>

namespace tolv {

// True when the last component of `path` (the text after its last "/")
// begins with ".kobl". A null path is not one.
bool names_acl_file(const char *path) noexcept;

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

// The two walks: the kobl family's (per-file ".kobl:NAME" first, a directory
// tried first with a doubled "/") and the xacml family's (directory ACLs
// only).
enum class AclWalk { kobl, xacml };

enum class WalkResult {
    found,       // `name` holds the governing file's name
    none,        // no candidate exists
    cannot_tell, // `name` holds the candidate whose status could not be had
    failed,      // null, empty or too long a path, or memory ran out
};

// Walks from `path` upwards, calling look_at_candidate on each candidate in
// order until one exists or cannot be told. A path of PATH_MAX bytes or more
// is refused.
WalkResult find_governing_acl(const char *path, AclWalk walk, CString &name,
                              const WalkCalls *calls = nullptr) noexcept;

} // namespace tolv

#endif
