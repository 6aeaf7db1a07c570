// SPDX-License-Identifier: Apache-2.0
// Temporary trees and whole-file reads and writes for the tests and the
// benchmarks; failures throw, so a broken fixture cannot pass unnoticed.
#include "support/files.h"

#include <algorithm>
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace tolv_test {

// Builds throwaway directory trees and moves whole files in and out of strings. A TempDir gets a
// unique directory from mkdtemp, builds paths beneath it and deletes the tree in its destructor.
// Its write runs make_dirs and then write_file, which both throw on failure, while read_file and
// names_in answer a failed open with nullopt or an empty list.
TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/tolvtest.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

// FTW_DEPTH visits a directory after its contents, since remove fails on one that still holds
// something; FTW_PHYS deletes a symbolic link itself and leaves its target alone.
TempDir::~TempDir() {
    ::nftw(
        path_.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::at(const std::string &relative) const {
    return path_ + "/" + relative;
}

std::string TempDir::write(const std::string &relative, const std::string &content) const {
    std::string full = at(relative);
    // at() puts in a slash, so rfind finds one even for a bare file name.
    make_dirs(full.substr(0, full.rfind('/')));
    write_file(full, content);
    return full;
}

std::string TempDir::mkdir(const std::string &relative) const {
    std::string full = at(relative);
    make_dirs(full);
    return full;
}

void make_dirs(const std::string &path) {
    // Starts at 1 to pass over a leading slash: "/tmp/a" makes "/tmp", then "/tmp/a".
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
                throw std::runtime_error("mkdir " + part + ": " + std::strerror(errno));
        }
    }
}

void write_file(const std::string &path, const std::string &content) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    const bool whole = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose flushes what is still buffered, so a full disk may show only here.
    if (std::fclose(f) != 0 || !whole) throw std::runtime_error("cannot write all of " + path);
}

std::optional<std::string> read_file(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string content;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, n);
    std::fclose(f);
    return content;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tolv_test
