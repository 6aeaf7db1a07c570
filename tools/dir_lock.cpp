// SPDX-License-Identifier: Apache-2.0
// Per-directory edit locks: flock on a lock file beside the edited files.
#include "dir_lock.h"

#include "long_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// The directory with links resolved, so two spellings share one lock.
std::string resolved(const std::string &dir) {
    return real_path(dir);
}

double lock_wait() {
    const char *text = std::getenv("TOLV_LOCK_WAIT");
    if (text == nullptr || *text == '\0') return kDefaultLockWait;
    char *end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (*end != '\0' || !(seconds >= 0 && seconds <= 3600)) return kDefaultLockWait;
    return seconds;
}

// Waits for the lock on `fd` until the deadline, trying again at growing
// intervals: a blocking flock could be held for ever by whoever else holds it.
bool take_lock(int fd, std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// The lock file is made readable by its owner alone, since flock needs no
// more than a descriptor open for reading: anyone who could open it could
// hold every edit of the directory. One that another user made (or that is
// no plain file) is not trusted with the turns of this directory's edits.
int open_lock(const std::string &dir, std::string &problem) {
    const std::string name = dir + "/" + kLockName;
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    PathAt at(name);
    int fd = at.ok() ? openat(at.dir(), at.name(), O_RDWR | O_CREAT | kFlags, 0600) : -1;
    // Root's lock file left by an older version may be read-only to us.
    if (fd < 0 && errno == EACCES) fd = openat(at.dir(), at.name(), O_RDONLY | kFlags);
    if (fd < 0) {
        problem = "cannot open the lock file " + name + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "the lock file " + name + " is no regular file";
        close(fd);
        return -1;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        problem = "the lock file " + name + " belongs to uid " + std::to_string(st.st_uid) +
                  ", neither this user nor root; remove it if no edit is running";
        close(fd);
        return -1;
    }
    // A lock file left by an older version may be open to all.
    if (st.st_uid == geteuid() && (st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
        problem = "cannot make the lock file " + name + " private: " + std::strerror(errno);
        close(fd);
        return -1;
    }
    const double wait = lock_wait();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(wait));
    if (!take_lock(fd, deadline)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", wait);
        problem = errno == EWOULDBLOCK
                      ? "the lock file " + name + " is held by another edit; gave up after " +
                            seconds + " s"
                      : "cannot lock " + name + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool DirLocks::lock(const std::vector<std::string> &dirs, std::string &problem) {
    std::vector<std::string> wanted;
    for (const std::string &d : dirs) {
        std::string real = resolved(d);
        if (real.empty()) {
            problem = "cannot lock " + d + "/" + kLockName + ": " + std::strerror(errno);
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
        int fd = open_lock(d, problem);
        if (fd < 0) return false;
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
