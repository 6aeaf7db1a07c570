// SPDX-License-Identifier: Apache-2.0
// Ownership helpers for the malloc'd memory that crosses the C interface.
// Everything handed to callers comes from malloc, so guards release with free.
#ifndef TOLV_COMMON_CMEM_H
#define TOLV_COMMON_CMEM_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace tolv {

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// A malloc'd block released with free unless release() hands it on.
template <typename T> using CPtr = std::unique_ptr<T, FreeDeleter>;
using CString = CPtr<char>;

// A new NUL-terminated copy of `text`, or null when memory runs out.
inline char *dup_view(std::string_view text) noexcept {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// A new "dir/name", or null when memory runs out.
inline char *join_path(std::string_view dir, std::string_view name) noexcept {
    if (dir.size() > SIZE_MAX - 2 - name.size()) return nullptr;
    char *joined = static_cast<char *>(std::malloc(dir.size() + 1 + name.size() + 1));
    if (joined == nullptr) return nullptr;
    if (!dir.empty()) std::memcpy(joined, dir.data(), dir.size());
    joined[dir.size()] = '/';
    if (!name.empty()) std::memcpy(joined + dir.size() + 1, name.data(), name.size());
    joined[dir.size() + 1 + name.size()] = '\0';
    return joined;
}

inline bool starts_with(const char *text, std::string_view prefix) noexcept {
    return text != nullptr && std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

} // namespace tolv

#endif
