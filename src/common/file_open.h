// SPDX-License-Identifier: Apache-2.0
// Opening files that a hostile user may have put in place of the expected
// one: regular files only, never blocking, links followed only between files
// of one owner.
#ifndef TOLV_COMMON_FILE_OPEN_H
#define TOLV_COMMON_FILE_OPEN_H

#include <sys/stat.h>

namespace tolv {

// Opens `name` for reading only when it is a regular file: a stat first keeps
// devices from being opened at all (opening some has effects), the open never
// waits for a FIFO's writer, and fstat settles the race with a name replaced
// in between. -1 when refused. `opened`, when given, receives the status of
// the file the descriptor reads (from fstat).
int open_regular_file(const char *name, struct stat *opened = nullptr) noexcept;

// True when `link` (already lstat'ed as `link_st`) is owned by the owner of
// `target_st`, the file it leads to.
inline bool same_owner(const struct stat &link_st, const struct stat &target_st) noexcept {
    return link_st.st_uid == target_st.st_uid;
}

// As open_regular_file, and when `name` is a symbolic link, only when the
// link's owner also owns the file it leads to. -1 when refused.
int open_regular_file_owner_match(const char *name) noexcept;

} // namespace tolv

#endif
