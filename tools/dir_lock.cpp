// Per-directory edit locks: flock on a lock file beside the edited files.
#include "dir_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace cli {

namespace {

// The directory with links resolved, so two spellings share one lock.
std::string resolved(const std::string &dir) {
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string out = real;
    std::free(real);
    return out;
}

int open_lock(const std::string &dir) {
    const std::string name = dir + "/" + kLockName;
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    // Another editor's lock file may be read-only to us; flock needs no write.
    if (fd < 0 && errno == EACCES) fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool DirLocks::lock(const std::vector<std::string> &dirs, std::string &failed) {
    std::vector<std::string> wanted;
    for (const std::string &d : dirs) {
        std::string real = resolved(d);
        if (real.empty()) {
            failed = d;
            return false;
        }
        if (!holds(real)) wanted.push_back(real);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // Locks taken after others already held could wait in the wrong order:
    // then all are dropped and taken again in order.
    if (!wanted.empty() && !held_.empty() && wanted.front() < held_.back().first) {
        for (const auto &h : held_)
            wanted.push_back(h.first);
        release();
        std::sort(wanted.begin(), wanted.end());
    }
    for (const std::string &d : wanted) {
        int fd = open_lock(d);
        if (fd < 0) {
            failed = d;
            return false;
        }
        held_.emplace_back(d, fd);
    }
    return true;
}

bool DirLocks::holds(const std::string &dir) const {
    const std::string real = resolved(dir);
    for (const auto &h : held_)
        if (h.first == real) return true;
    return false;
}

void DirLocks::release() {
    for (const auto &h : held_)
        close(h.second);
    held_.clear();
}

std::string directory_of(const std::string &file) {
    std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

} // namespace cli
