// SPDX-License-Identifier: Apache-2.0
// Opening the directory of a long name a piece at a time.
#include "long_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

// Opens the directory `dir`, which may be longer than PATH_MAX, for the *at
// calls: the longest leading pieces that end at a "/" and fit, one after
// another. -1 with errno set when a piece cannot be opened, or a single
// component is itself too long.
int open_dir_in_pieces(std::string_view dir) {
    int at = AT_FDCWD;
    while (!dir.empty()) {
        std::string_view piece = dir;
        if (piece.size() >= PATH_MAX) {
            const std::size_t cut = dir.substr(0, PATH_MAX - 1).rfind('/');
            if (cut == std::string_view::npos) {
                if (at != AT_FDCWD) close(at);
                errno = ENAMETOOLONG;
                return -1;
            }
            // The root itself is the piece "/".
            piece = dir.substr(0, cut == 0 ? 1 : cut);
            dir.remove_prefix(cut + 1);
        } else {
            dir = {};
        }
        const int next = openat(at, std::string(piece).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int err = errno;
        if (at != AT_FDCWD) close(at);
        if (next < 0) {
            errno = err;
            return -1;
        }
        at = next;
    }
    return at;
}

} // namespace

PathAt::PathAt(const std::string &path) : dir_(AT_FDCWD), name_(path) {
    if (path.size() < PATH_MAX) return;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        err_ = errno = ENAMETOOLONG;
        return;
    }
    name_ = slash + 1 < path.size() ? path.substr(slash + 1) : ".";
    const int fd = open_dir_in_pieces(std::string_view(path).substr(0, slash == 0 ? 1 : slash));
    if (fd < 0)
        err_ = errno;
    else
        dir_ = fd;
}

PathAt::~PathAt() {
    if (dir_ != AT_FDCWD) close(dir_);
}

int stat_any(const std::string &path, struct stat &st, bool follow) {
    PathAt at(path);
    if (!at.ok()) return -1;
    return fstatat(at.dir(), at.name(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

std::string real_path(const std::string &path) {
    if (char *real = realpath(path.c_str(), nullptr); real != nullptr) {
        std::string out = real;
        std::free(real);
        return out;
    }
    if (errno != ENAMETOOLONG || path.empty() || path[0] != '/') return {};
    // Plain: no empty, "." or ".." component, and no "/" at the end.
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string_view part = std::string_view(path).substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            errno = ENAMETOOLONG;
            return {};
        }
        start = slash + 1;
    }
    // Free of links: every component opened without following one.
    int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t start = 1; at >= 0 && start < path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const int next =
            openat(at, path.substr(start, slash - start).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        const bool plain = next >= 0 && fstat(next, &st) == 0 && !S_ISLNK(st.st_mode);
        const int err = next < 0 ? errno : ELOOP;
        close(at);
        at = next;
        if (!plain) {
            if (next >= 0) close(next);
            errno = err;
            return {};
        }
        start = slash + 1;
    }
    if (at < 0) return {};
    close(at);
    return path;
}

} // namespace cli
