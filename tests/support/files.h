// SPDX-License-Identifier: Apache-2.0
// Temporary trees and whole-file reads and writes, for the tests and the
// benchmarks alike (no test framework needed).
#ifndef TOLV_SUPPORT_FILES_H
#define TOLV_SUPPORT_FILES_H

#include <optional>
#include <string>
#include <vector>

namespace tolv_test {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + "/" + relative
    std::string at(const std::string &relative) const;
    // Creates the directories of `relative` and writes `content` there.
    std::string write(const std::string &relative, const std::string &content) const;
    std::string mkdir(const std::string &relative) const;

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &content);
std::optional<std::string> read_file(const std::string &path);
void make_dirs(const std::string &path);
// The names in directory `dir` but "." and "..", sorted; none when it cannot
// be read.
std::vector<std::string> names_in(const std::string &dir);

} // namespace tolv_test

#endif
