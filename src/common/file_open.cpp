// Opening files that a hostile user may have put in place of the expected
// one: regular files only, never blocking, links followed only between files
// of one owner.
#include "common/file_open.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tolv {

namespace {

// Opens what `name` leads to when it is the regular file `expected` names
// (same device and inode), without waiting on anything.
int open_expected(const char *name, const struct stat &expected) noexcept {
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != expected.st_dev ||
        st.st_ino != expected.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int open_regular_file(const char *name) noexcept {
    struct stat st;
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return open_expected(name, st);
}

int open_regular_file_owner_match(const char *name) noexcept {
    struct stat link_st, st;
    if (::lstat(name, &link_st) != 0) return -1;
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (S_ISLNK(link_st.st_mode) && !same_owner(link_st, st)) return -1;
    return open_expected(name, st);
}

} // namespace tolv
