// SPDX-License-Identifier: Apache-2.0
// What the two ACL file families share: the ".kobl" name test and the walks
// to the file that governs a path.
#ifndef TOLV_FILES_ACL_WALK_H
#define TOLV_FILES_ACL_WALK_H

#include "common/candidate.h"
#include "common/cmem.h"
#include "tolvanex.h"

namespace tolv {

// True when the last component of `path` (the text after its last "/")
// begins with ".kobl". A null path is not one.
bool names_acl_file(const char *path) noexcept;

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
