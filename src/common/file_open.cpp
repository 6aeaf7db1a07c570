// SPDX-License-Identifier: Apache-2.0
// Opening files that a hostile user may have put in place of the expected
// one: regular files only, never blocking, links followed only between files
// of one owner.
#include "common/file_open.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tolv {

namespace {

// A name replaced between its stat and its open (an ACL saved by renaming a
// new file over it) is looked at again, a few times, before it is refused.
constexpr int kTriesWhenReplaced = 64;
constexpr int kReplaced = -2;

// Opens what `name` leads to when it is the regular file `expected` names
// (same device and inode), without waiting on anything. kReplaced when the
// name led elsewhere by the time it was opened.
int open_expected(const char *name, const struct stat &expected, struct stat *opened) noexcept {
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_dev == expected.st_dev && st.st_ino == expected.st_ino) {
        if (opened != nullptr) *opened = st;
        return fd;
    }
    ::close(fd);
    return regular ? kReplaced : -1;
}

template <typename Look>
int open_looked_at(const char *name, struct stat *opened, Look look) noexcept {
    for (int attempt = 0; attempt < kTriesWhenReplaced; ++attempt) {
        struct stat st;
        if (!look(name, st)) return -1;
        const int fd = open_expected(name, st, opened);
        if (fd != kReplaced) return fd;
    }
    return -1;
}

} // namespace

int open_regular_file(const char *name, struct stat *opened) noexcept {
    return open_looked_at(name, opened, [](const char *n, struct stat &st) {
        return ::stat(n, &st) == 0 && S_ISREG(st.st_mode);
    });
}

int open_regular_file_owner_match(const char *name) noexcept {
    return open_looked_at(name, nullptr, [](const char *n, struct stat &st) {
        struct stat link_st;
        if (::lstat(n, &link_st) != 0) return false;
        if (::stat(n, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        return !S_ISLNK(link_st.st_mode) || same_owner(link_st, st);
    });
}

} // namespace tolv
