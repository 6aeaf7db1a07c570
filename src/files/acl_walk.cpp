// SPDX-License-Identifier: Apache-2.0
// What the two ACL file families share: the ".kobl" name test and the walks
// to the file that governs a path.
#include "files/acl_walk.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace tolv {

bool names_acl_file(const char *path) noexcept {
    if (path == nullptr) return false;
    const char *slash = std::strrchr(path, '/');
    const char *last = slash != nullptr ? slash + 1 : path;
    return std::strncmp(last, ".kobl", 5) == 0;
}

namespace {

int call_stat(const WalkCalls *calls, const char *path, struct stat &st) noexcept {
    if (calls != nullptr && calls->stat != nullptr) return calls->stat(path, &st, calls->arg);
    return ::stat(path, &st);
}

bool is_directory(const char *path, const WalkCalls *calls) noexcept {
    struct stat st;
    return call_stat(calls, path, st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_as_non_directory(const char *path, const WalkCalls *calls) noexcept {
    struct stat st;
    return call_stat(calls, path, st) == 0 && !S_ISDIR(st.st_mode);
}

// What one candidate's look means for a walk: one that exists governs, one
// that cannot be told ends the walk, and only an absent one lets it go on.
WalkResult look(const char *name, const WalkCalls *calls) noexcept {
    struct stat st;
    switch (look_at_candidate(name, st, calls)) {
    case Candidate::exists:
        return WalkResult::found;
    case Candidate::cannot_tell:
        return WalkResult::cannot_tell;
    case Candidate::absent:
        break;
    }
    return WalkResult::none;
}

// The upward walk from the directory held in `buffer`, whose capacity holds
// its text plus "/.kobl" and the terminating zero: tries "<dir>/.kobl" and
// then each parent, stopping before the file-system root and at the first
// component of a relative path.
WalkResult walk_up(char *buffer, const WalkCalls *calls) noexcept {
    std::size_t length = std::strlen(buffer);
    while (length > 0) {
        std::memcpy(buffer + length, "/.kobl", sizeof "/.kobl");
        if (const WalkResult r = look(buffer, calls); r != WalkResult::none) return r;
        buffer[length] = '\0';
        char *slash = std::strrchr(buffer, '/');
        if (slash == nullptr) break;
        *slash = '\0';
        length = static_cast<std::size_t>(slash - buffer);
    }
    return WalkResult::none;
}

WalkResult walk_kobl(const char *path, std::size_t length, CString &name,
                     const WalkCalls *calls) noexcept {
    // Room for the longest name tried: a directory's "/" plus "/.kobl".
    name.reset(static_cast<char *>(std::malloc(length + 8)));
    if (name == nullptr) return WalkResult::failed;
    char *buffer = name.get();
    std::memcpy(buffer, path, length + 1);
    if (is_directory(path, calls)) {
        // The directory is tried first as "<dir>//.kobl", then as "<dir>/.kobl".
        if (buffer[length - 1] != '/') std::memcpy(buffer + length, "/", 2);
    } else if (char *slash = std::strrchr(buffer, '/'); slash != nullptr && slash[1] != '\0') {
        std::size_t dir_length = static_cast<std::size_t>(slash + 1 - buffer);
        std::memmove(buffer + dir_length + 6, buffer + dir_length, length - dir_length + 1);
        std::memcpy(buffer + dir_length, ".kobl:", 6);
        if (const WalkResult r = look(buffer, calls); r != WalkResult::none) return r;
        buffer[dir_length - 1] = '\0';
    }
    return walk_up(buffer, calls);
}

WalkResult walk_xacml(const char *path, std::size_t length, CString &name,
                      const WalkCalls *calls) noexcept {
    name.reset(static_cast<char *>(std::malloc(length + sizeof "/.kobl")));
    if (name == nullptr) return WalkResult::failed;
    char *buffer = name.get();
    std::memcpy(buffer, path, length + 1);
    if (exists_as_non_directory(path, calls)) {
        if (char *slash = std::strrchr(buffer, '/')) *slash = '\0';
    }
    return walk_up(buffer, calls);
}

} // namespace

WalkResult find_governing_acl(const char *path, AclWalk walk, CString &name,
                              const WalkCalls *calls) noexcept {
    name.reset();
    if (path == nullptr || path[0] == '\0') return WalkResult::failed;
    // The deepest candidates of a longer path could not be looked at.
    const std::size_t length = strnlen(path, PATH_MAX);
    if (length >= PATH_MAX) return WalkResult::failed;
    WalkResult result = walk == AclWalk::kobl ? walk_kobl(path, length, name, calls)
                                              : walk_xacml(path, length, name, calls);
    if (result == WalkResult::none || result == WalkResult::failed) name.reset();
    return result;
}

} // namespace tolv
