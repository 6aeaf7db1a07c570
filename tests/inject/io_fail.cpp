// SPDX-License-Identifier: Apache-2.0
// Stands in for read, fsync, rename and fchown in the test program (the
// library is linked into it, and libxml2 finds these first) and fails the
// chosen call; the real ones are looked up behind it.
#include "io_fail.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using inject::io::Call;

bool armed = false;
Call kind = Call::read;
long fail_at = 0;
bool keep_failing = false;
int fail_errno = 0;
long counted = 0;
long injected = 0;

template <typename F> F real(const char *name) {
    static_assert(sizeof(F) == sizeof(void *));
    void *p = ::dlsym(RTLD_NEXT, name);
    if (p == nullptr) {
        std::fprintf(stderr, "io_fail: no %s behind the stand-in\n", name);
        ::_exit(99);
    }
    return reinterpret_cast<F>(p);
}

bool is_dir(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Decides for one call of kind `which`; true means it is to fail (errno set).
bool fail_this(Call which) {
    if (!armed || which != kind) return false;
    ++counted;
    if (fail_at == 0) return false;
    if (counted == fail_at || (keep_failing && counted > fail_at)) {
        ++injected;
        errno = fail_errno;
        return true;
    }
    return false;
}

} // namespace

namespace inject::io {

Armed::Armed(Call which, long k, int err, bool persistent) {
    kind = which;
    fail_at = k;
    fail_errno = err;
    keep_failing = persistent;
    counted = 0;
    injected = 0;
    armed = true;
}
Armed::~Armed() {
    armed = false;
}
long Armed::calls() const {
    return counted;
}
long Armed::failed() const {
    return injected;
}

} // namespace inject::io

extern "C" {

ssize_t read(int fd, void *buffer, size_t n) {
    static const auto next = real<ssize_t (*)(int, void *, size_t)>("read");
    if (armed && kind == Call::read && is_regular(fd) && fail_this(Call::read)) return -1;
    return next(fd, buffer, n);
}

int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    if (armed && (kind == Call::fsync_dir || kind == Call::fsync_file) &&
        fail_this(is_dir(fd) ? Call::fsync_dir : Call::fsync_file))
        return -1;
    return next(fd);
}

int rename(const char *from, const char *to) noexcept {
    static const auto next = real<int (*)(const char *, const char *)>("rename");
    if (fail_this(Call::rename)) return -1;
    return next(from, to);
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
    static const auto next = real<int (*)(int, uid_t, gid_t)>("fchown");
    if (fail_this(Call::fchown)) return -1;
    return next(fd, owner, group);
}

} // extern "C"
