// SPDX-License-Identifier: Apache-2.0
// One look at a candidate name; see candidate.h.
#include "common/candidate.h"

#include <cerrno>

namespace tolv {

Candidate look_at_candidate(const char *name, struct stat &st, const WalkCalls *calls) noexcept {
    int result = calls != nullptr && calls->lstat != nullptr ? calls->lstat(name, &st, calls->arg)
                                                             : ::lstat(name, &st);
    if (result == 0) return Candidate::exists;
    return errno == ENOENT ? Candidate::absent : Candidate::cannot_tell;
}

} // namespace tolv
