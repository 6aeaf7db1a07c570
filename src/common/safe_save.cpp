// SPDX-License-Identifier: Apache-2.0
// Saving a whole document so that a failed save leaves the previous file
// intact: write beside the target, flush to disk, then rename over it.
#include "common/safe_save.h"

#include "common/cmem.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolv {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;
// Leaves room for the dot, the suffix and ".tmp" within a file name.
constexpr std::size_t kMaxBaseInTempName = 200;
constexpr int kTempAttempts = 64;

std::string_view dir_of(std::string_view path) noexcept {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string_view(path.data(), slash);
}

std::string_view base_of(std::string_view path) noexcept {
    std::size_t slash = path.rfind('/');
    // Unchecked views: the library carries no code that throws.
    return slash == std::string_view::npos
               ? path
               : std::string_view(path.data() + slash + 1, path.size() - slash - 1);
}

// Whether a save may follow the link `link` (lstat'ed as `link_st`) to
// `target`: only when the link's owner owns what it leads to, or, for a
// target yet to be made, the directory it would be made in. A link a site
// user made may lead only to that user's own files.
bool owner_allows(const struct stat &link_st, const char *target) noexcept {
    struct stat st;
    if (::lstat(target, &st) == 0) return st.st_uid == link_st.st_uid;
    if (errno != ENOENT) return false;
    CString dir(dup_view(dir_of(target)));
    return dir != nullptr && ::stat(dir.get(), &st) == 0 && st.st_uid == link_st.st_uid;
}

// The path that writing through `filename` would reach: symbolic links are
// followed (also to a target that does not exist yet) so the link survives
// the rename, each only as owner_allows. Null when memory runs out, the links
// loop, or a link may not be followed.
CString resolve_links(const char *filename) noexcept {
    CString path(dup_view(filename));
    for (int hop = 0; path != nullptr; ++hop) {
        struct stat st;
        if (::lstat(path.get(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hop == kMaxLinkHops) return nullptr;
        std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256;
        CString target(static_cast<char *>(std::malloc(size)));
        if (target == nullptr) return nullptr;
        ssize_t n = ::readlink(path.get(), target.get(), size);
        if (n < 0 || static_cast<std::size_t>(n) >= size) return nullptr; // changed meanwhile
        std::string_view link(target.get(), static_cast<std::size_t>(n));
        CString next(!link.empty() && link.front() == '/' ? dup_view(link)
                                                          : join_path(dir_of(path.get()), link));
        if (next == nullptr || !owner_allows(st, next.get())) return nullptr;
        path = std::move(next);
    }
    return path;
}

// Runs the writer and flushes the stream to disk; closes it in every case.
bool write_and_close(std::FILE *stream, DocumentWriter write, const void *context,
                     bool must_sync) noexcept {
    write(stream, context);
    bool ok = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (ok && ::fsync(fileno(stream)) != 0 && (must_sync || errno != EINVAL)) ok = false;
    if (std::fclose(stream) != 0) ok = false;
    return ok;
}

// Opens for writing without waiting on a FIFO's reader or taking a
// terminal; -1 when refused.
int open_for_writing(const char *path, int flags) noexcept {
    int fd;
    do
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A device or pipe is written, not replaced; what was written is what counts.
int write_to_device(const char *path, DocumentWriter write, const void *context) noexcept {
    const int fd = open_for_writing(path, O_WRONLY | O_TRUNC);
    if (fd < 0) return 0;
    std::FILE *stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        ::close(fd);
        return 0;
    }
    // Pipes and devices cannot be synced; their writes are what counts.
    return write_and_close(stream, write, context, false) ? 1 : 0;
}

bool write_all_at_start(int fd, const char *bytes, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The document rendered into memory, so that its size is known before the
// file is touched.
struct Rendered {
    char *bytes = nullptr;
    std::size_t size = 0;
    Rendered() = default;
    Rendered(const Rendered &) = delete;
    Rendered &operator=(const Rendered &) = delete;
    ~Rendered() { std::free(bytes); }
};

bool render(DocumentWriter write, const void *context, Rendered &out) noexcept {
    std::FILE *stream = ::open_memstream(&out.bytes, &out.size);
    if (stream == nullptr) return false;
    write(stream, context);
    const bool ok = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    return std::fclose(stream) == 0 && ok && out.bytes != nullptr;
}

// Whether `size` bytes may be written under the process's file-size limit.
bool within_size_limit(std::size_t size) noexcept {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    return limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur;
}

// While the file is rewritten a size limit must give a failed write, which
// can be undone, rather than the signal that ends the process halfway.
class SizeSignalHeld {
  public:
    SizeSignalHeld() noexcept {
        sigset_t xfsz;
        sigemptyset(&xfsz);
        sigaddset(&xfsz, SIGXFSZ);
        sigpending(&pending_before_);
        held_ = ::pthread_sigmask(SIG_BLOCK, &xfsz, &saved_) == 0;
    }
    ~SizeSignalHeld() {
        if (!held_) return;
        // A signal raised by this rewrite is taken here, not delivered.
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1 &&
            sigismember(&pending_before_, SIGXFSZ) != 1) {
            sigset_t xfsz;
            sigemptyset(&xfsz);
            sigaddset(&xfsz, SIGXFSZ);
            const struct timespec now = {0, 0};
            (void)::sigtimedwait(&xfsz, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SizeSignalHeld(const SizeSignalHeld &) = delete;
    SizeSignalHeld &operator=(const SizeSignalHeld &) = delete;

  private:
    sigset_t saved_;
    sigset_t pending_before_;
    bool held_ = false;
};

// Makes the file hold exactly `bytes`: written over the start, then cut to
// their length, and synced.
bool replace_content(int fd, const char *bytes, std::size_t size) noexcept {
    return write_all_at_start(fd, bytes, size) && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
           ::fsync(fd) == 0;
}

// Where no new file can be made beside the target, the regular file itself
// is rewritten: the new document is made in memory first and refused when
// the size limit would stop it; the old content is read first and written
// back when the new one cannot be written whole (a full disk), so that a
// failed save leaves a file that still loads. A target that cannot be read
// back is not written.
int write_in_place(const char *path, DocumentWriter write, const void *context) noexcept {
    Rendered next;
    if (!render(write, context, next) || !within_size_limit(next.size)) return 0;
    const int fd = open_for_writing(path, O_RDWR);
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return 0;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    CString old(static_cast<char *>(std::malloc(size + 1)));
    std::size_t got = 0;
    while (old != nullptr && got < size) {
        const ssize_t n = ::pread(fd, old.get() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) old.reset();
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The old content must be restorable under the same limit.
    if (old == nullptr || got != size || !within_size_limit(size)) {
        ::close(fd);
        return 0;
    }
    bool ok;
    {
        SizeSignalHeld held;
        ok = replace_content(fd, next.bytes, next.size);
        if (!ok) (void)replace_content(fd, old.get(), got);
    }
    ::close(fd);
    return ok ? 1 : 0;
}

std::uint32_t next_suffix() noexcept {
    static std::atomic<std::uint32_t> counter{0};
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint32_t mix = static_cast<std::uint32_t>(now.tv_nsec) ^
                        (static_cast<std::uint32_t>(::getpid()) << 12) ^
                        (counter.fetch_add(1, std::memory_order_relaxed) * 2654435761u);
    return mix;
}

// Creates ".<name>.<8 hex digits>.tmp" beside `target` (for a name that
// begins with ".kobl", "<name>.<8 hex digits>.tmp"); -1 when none can be
// made there. `temp_path` receives the name.
int create_temp(const char *target, CString &temp_path) noexcept {
    std::string_view dir = dir_of(target);
    std::string_view base = base_of(target);
    if (base.size() > kMaxBaseInTempName) base = std::string_view(base.data(), kMaxBaseInTempName);
    // dir / . base . XXXXXXXX .tmp NUL
    std::size_t size = dir.size() + 2 + base.size() + 1 + 8 + 4 + 1;
    temp_path.reset(static_cast<char *>(std::malloc(size)));
    if (temp_path == nullptr) return -1;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        char *p = temp_path.get();
        std::memcpy(p, dir.data(), dir.size());
        p += dir.size();
        *p++ = '/';
        // A copy of an ACL keeps a name servers refuse as an ACL's.
        if (!base.starts_with(".kobl")) *p++ = '.';
        std::memcpy(p, base.data(), base.size());
        p += base.size();
        *p++ = '.';
        std::uint32_t suffix = next_suffix();
        for (int i = 7; i >= 0; --i) {
            p[i] = "0123456789abcdef"[suffix & 0xF];
            suffix >>= 4;
        }
        p += 8;
        std::memcpy(p, ".tmp", 5);
        // 0666 under the umask is what fopen would give a new file.
        int fd =
            ::open(temp_path.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    temp_path.reset();
    return -1;
}

// Gives the new file the old one's owner (where the process may) and its
// permission bits. Owner first: changing it may clear set-id bits.
bool take_over_attributes(int fd, const struct stat &old) noexcept {
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid); // keep the group at least
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

bool sync_dir(const char *dir) noexcept {
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true; // a directory we may not read: the rename stands
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

} // namespace

int save_document(const char *filename, DocumentWriter write, const void *context) noexcept {
    if (filename == nullptr || *filename == '\0' || write == nullptr) return 0;
    CString target = resolve_links(filename);
    if (target == nullptr) return 0;

    struct stat old;
    bool exists = ::stat(target.get(), &old) == 0;
    if (!exists && errno != ENOENT) return 0;
    if (exists && S_ISDIR(old.st_mode)) return 0;
    if (exists && !S_ISREG(old.st_mode)) return write_to_device(target.get(), write, context);
    if (exists) {
        // Refused exactly where opening for writing would be, so a rename can
        // never replace a file the caller may not write.
        int probe = ::open(target.get(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0) return 0;
        ::close(probe);
    }

    CString temp_path;
    int fd = create_temp(target.get(), temp_path);
    if (fd < 0) {
        if (errno == ENOMEM) return 0;
        // No file can be made in that directory: the target, writable as
        // tested, is written in place (a new one cannot be made there).
        if (!exists) return 0;
        return write_in_place(target.get(), write, context);
    }
    // Made before the rename: once the new file is in place, running out of
    // memory must not turn a done save into a reported failure.
    CString dir(dup_view(dir_of(target.get())));
    if (dir == nullptr || (exists && !take_over_attributes(fd, old))) {
        ::close(fd);
        ::unlink(temp_path.get());
        return 0;
    }
    std::FILE *stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        ::close(fd);
        ::unlink(temp_path.get());
        return 0;
    }
    if (!write_and_close(stream, write, context, true) ||
        ::rename(temp_path.get(), target.get()) != 0) {
        ::unlink(temp_path.get());
        return 0;
    }
    return sync_dir(dir.get()) ? 1 : 0;
}

} // namespace tolv
