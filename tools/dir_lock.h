// SPDX-License-Identifier: Apache-2.0
// Exclusive locks that make the tool's edits of the files in a directory take
// turns: each edit holds the lock of every directory it writes in, from
// reading a file to renaming its new version over it. No other user can hold
// an edit hostage: the lock file is private to its owner, a lock file of
// another user's is refused, and an edit waits for a lock a bounded time.
#ifndef TOLVANEX_TOOL_DIR_LOCK_H
#define TOLVANEX_TOOL_DIR_LOCK_H

#include <string>
#include <utility>
#include <vector>

namespace cli {

// The lock file each directory's edits share. Its name begins with ".kobl",
// which servers never serve, and with a dot, which the DN-list walk skips.
inline constexpr const char *kLockName = ".kobl.lock";

// How long an edit waits for a lock held by another edit, in seconds; the
// TOLV_LOCK_WAIT variable (seconds, fractions allowed, up to an hour) sets it.
inline constexpr double kDefaultLockWait = 10;

class DirLocks {
  public:
    DirLocks() = default;
    DirLocks(const DirLocks &) = delete;
    DirLocks &operator=(const DirLocks &) = delete;
    ~DirLocks() { release(); }

    // Locks every directory of `dirs` not yet held, all in one order so two
    // edits never wait on each other. False, with the locks already held
    // kept and `problem` saying why (naming the lock file when there is one),
    // when one cannot be had: the directory is missing, its lock file cannot
    // be opened or belongs to another user than this one or root, or another
    // edit holds it past the wait.
    bool lock(const std::vector<std::string> &dirs, std::string &problem);
    // True when the directory's lock is held.
    bool holds(const std::string &dir) const;
    void release();

  private:
    std::vector<std::pair<std::string, int>> held_; // resolved directory, lock descriptor
};

// The directory part of a file name ("." for none).
std::string directory_of(const std::string &file);

} // namespace cli

#endif
