// Exclusive locks that make the tool's edits of the files in a directory take
// turns: each edit holds the lock of every directory it writes in, from
// reading a file to renaming its new version over it.
#ifndef TOLVANEX_TOOL_DIR_LOCK_H
#define TOLVANEX_TOOL_DIR_LOCK_H

#include <string>
#include <utility>
#include <vector>

namespace cli {

// The lock file each directory's edits share. Its name begins with ".kobl",
// which servers never serve, and with a dot, which the DN-list walk skips.
inline constexpr const char *kLockName = ".kobl.lock";

class DirLocks {
  public:
    DirLocks() = default;
    DirLocks(const DirLocks &) = delete;
    DirLocks &operator=(const DirLocks &) = delete;
    ~DirLocks() { release(); }

    // Locks every directory of `dirs` not yet held, all in one order so two
    // edits never wait on each other. False, with the directory in `failed`
    // and the locks already held kept, when one cannot be had.
    bool lock(const std::vector<std::string> &dirs, std::string &failed);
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
