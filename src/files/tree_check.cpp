// SPDX-License-Identifier: Apache-2.0
// Whether a method acting on a whole tree may go ahead: the walk below its
// top, which was judged alone, looking for what that judgement did not cover.
#include "tolvanex.h"

#include "common/cmem.h"
#include "common/text_builder.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxTreeEntries = 100000;
constexpr int kMaxTreeDepth = 64;

struct Tree {
    char *path; // PATH_MAX bytes: the entry being looked at
    std::size_t entries = 0;
    bool reads = false;   // a link below is refused too
    bool top_acl = false; // the top holds its own ".kobl"
    bool refused = false;
    tolv::TextBuilder why;
};

void refuse(Tree &t, std::string_view what, std::string_view tail = {}) {
    t.refused = true;
    t.why.add(what).add(" ").add_escaped(t.path).add(tail);
}

// Walks the directory open at `fd` (taken over), named by t.path of `len`
// bytes without a trailing slash.
void walk_dir(Tree &t, int fd, std::size_t len, int depth) {
    if (depth > kMaxTreeDepth) {
        close(fd);
        return refuse(t, "the tree is nested too deeply to be checked at");
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return refuse(t, "the tree cannot be read in full at");
    }
    while (!t.refused) {
        errno = 0;
        const dirent *e = readdir(dir);
        if (e == nullptr) {
            if (errno != 0) refuse(t, "the tree cannot be read in full at");
            break;
        }
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const std::size_t n = std::strlen(name);
        if (++t.entries > kMaxTreeEntries || len + 1 + n >= PATH_MAX) {
            t.path[len] = '\0';
            refuse(t, t.entries > kMaxTreeEntries ? "the tree is too large to be checked, at"
                                                  : "a name is too long to be checked in");
            break;
        }
        t.path[len] = '/';
        std::memcpy(t.path + len + 1, name, n + 1);
        if (TOLVkoblFileIsAcl(t.path)) {
            if (depth == 0 && std::strcmp(name, ".kobl") == 0) {
                t.top_acl = true;
                continue;
            }
            refuse(t, "the tree holds the ACL file");
            break;
        }
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                refuse(t, "the tree cannot be read in full at");
                break;
            }
            if (S_ISLNK(st.st_mode)) {
                // A link is not followed, and what it leads to was never
                // judged: a method that reads would take it along.
                if (t.reads) {
                    refuse(t, "the tree holds the symbolic link");
                    break;
                }
                if (fstatat(dirfd(dir), name, &st, 0) != 0 || S_ISDIR(st.st_mode)) {
                    refuse(t, "the tree holds a link to a directory or to nothing,");
                    break;
                }
            }
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!is_dir) continue;
        // Opened beside its listing and never through a link, so that a
        // directory swapped for a link after the listing is not walked.
        const int sub =
            openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (sub < 0) {
            refuse(t, "the tree cannot be read in full at");
            break;
        }
        walk_dir(t, sub, len + 1 + n, depth + 1);
    }
    t.path[len] = '\0';
    closedir(dir);
}

// Two names of one file, but for repeated slashes.
bool same_name(const char *x, const char *y) noexcept {
    for (;;) {
        while (x[0] == '/' && x[1] == '/')
            ++x;
        while (y[0] == '/' && y[1] == '/')
            ++y;
        if (*x != *y) return false;
        if (*x == '\0') return true;
        ++x;
        ++y;
    }
}

int answer(int result, tolv::TextBuilder *why, char **out) noexcept {
    if (out != nullptr) *out = result == 0 && why != nullptr ? why->release() : nullptr;
    return result;
}

int refuse_at_top(std::string_view what, const char *path, std::string_view tail,
                  char **out) noexcept {
    tolv::TextBuilder why;
    why.add(what).add_escaped(path != nullptr ? path : "").add(tail);
    return answer(0, &why, out);
}

} // namespace

/* Whether a method acting on the whole tree at `path` may go ahead; see the
 * header. The walk opens each directory relative to its parent, so that what
 * is walked is what was listed. */
int TOLVkoblTreeCheck(const char *path, const char *judged_by, int flags, int *top_acl,
                      char **why) {
    if (top_acl != nullptr) *top_acl = 0;
    if (why != nullptr) *why = nullptr;
    if (path == nullptr || path[0] == '\0')
        return refuse_at_top("no tree was named", nullptr, {}, why);
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return 1;
        return refuse_at_top("", path, " cannot be examined", why);
    }
    if (!S_ISDIR(st.st_mode)) return 1;
    std::size_t len = std::strlen(path);
    while (len > 1 && path[len - 1] == '/')
        --len;
    if (len >= PATH_MAX)
        return refuse_at_top("the tree's name is too long to be checked", nullptr, {}, why);
    tolv::CString buffer(static_cast<char *>(std::malloc(PATH_MAX)));
    if (buffer == nullptr) return answer(0, nullptr, why);
    std::memcpy(buffer.get(), path, len);
    buffer.get()[len] = '\0';
    // A top that is a link leads to a tree that other ACLs govern, where its
    // own name was judged: deleting or copying through it was never asked.
    // Its name is looked at without the trailing slashes that would follow it.
    struct stat top;
    if (lstat(buffer.get(), &top) != 0) return refuse_at_top("", path, " cannot be examined", why);
    if (S_ISLNK(top.st_mode))
        return refuse_at_top("the tree's top is a symbolic link: ", buffer.get(), {}, why);
    Tree t;
    t.path = buffer.get();
    t.reads = (flags & TOLV_TREE_READS) != 0;
    const int fd = open(t.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        refuse(t, "the tree cannot be read in full at");
        return answer(0, &t.why, why);
    }
    walk_dir(t, fd, len, 0);
    if (top_acl != nullptr) *top_acl = t.top_acl ? 1 : 0;
    if (t.refused) return answer(0, &t.why, why);
    if (t.top_acl) {
        tolv::CString own(tolv::join_path(std::string_view(t.path, len), ".kobl"));
        if (own == nullptr) return answer(0, nullptr, why);
        if (judged_by == nullptr || !same_name(own.get(), judged_by))
            return refuse_at_top("the ACL file ", own.get(), " was not the one that judged the top",
                                 why);
    }
    return 1;
}
