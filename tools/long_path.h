// SPDX-License-Identifier: Apache-2.0
// Names longer than the kernel takes in one call. The library's DN-list walk
// opens each entry relative to its directory, so it reads lists whose full
// names pass PATH_MAX; the tool reaches the same files by opening the
// directory that holds a name a piece at a time, each piece short enough.
#ifndef TOLVANEX_TOOL_LONG_PATH_H
#define TOLVANEX_TOOL_LONG_PATH_H

#include <string>

#include <sys/stat.h>

namespace cli {

// `path` as a directory descriptor and a name in it, for the *at calls. A
// name the kernel takes whole is left whole against the working directory,
// so that nothing changes for it; a longer one has its directory opened piece
// by piece, following links on the way as a lookup of the whole name would.
class PathAt {
  public:
    explicit PathAt(const std::string &path);
    PathAt(const PathAt &) = delete;
    PathAt &operator=(const PathAt &) = delete;
    ~PathAt();

    // False, with errno set, when the directory could not be opened.
    bool ok() const { return err_ == 0; }
    int dir() const { return dir_; }
    const char *name() const { return name_.c_str(); }

  private:
    int dir_;
    std::string name_;
    int err_ = 0;
};

// stat (following a last link) or lstat (not following it) of any length;
// 0, or -1 with errno set.
int stat_any(const std::string &path, struct stat &st, bool follow);

// `path` with links, "." and ".." resolved, as realpath gives it, for names
// of any length: a name past PATH_MAX is taken as its own resolution when it
// is absolute, plain and free of links. Empty, with errno set, otherwise.
std::string real_path(const std::string &path);

} // namespace cli

#endif
