// SPDX-License-Identifier: Apache-2.0
// What the cache tests share: ACL texts, printing an ACL for comparison, the
// uncached answer in the cache's terms, the differential tests' changes to
// their trees, and owned handles.
#ifndef TOLV_TEST_CACHE_SUPPORT_H
#define TOLV_TEST_CACHE_SUPPORT_H

#include "tolvanex.h"

#include "support/test_support.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolv_test {

// A kobl ACL granting `perms` (element names such as "read") to anyone.
inline std::string acl_text(const std::string &perms, const std::string &dn = "") {
    std::string allow;
    for (std::size_t at = 0; at < perms.size();) {
        std::size_t end = perms.find(' ', at);
        if (end == std::string::npos) end = perms.size();
        allow += "<" + perms.substr(at, end - at) + "/>";
        at = end + 1;
    }
    const std::string who = dn.empty() ? "<any-user/>" : "<person><dn>" + dn + "</dn></person>";
    return "<kobl><entry>" + who + "<allow>" + allow + "</allow></entry></kobl>";
}

inline std::string printed(const TOLVkoblAcl *acl) {
    if (acl == nullptr) return "(no ACL)";
    return capture([&](std::FILE *f) { TOLVkoblAclPrint(acl, f); });
}

struct Answer {
    std::string name; // "" for none
    std::string acl;  // printed, or "(no ACL)"
    bool operator==(const Answer &) const = default;
};

inline std::string take_name(char *name) {
    std::string out = name != nullptr ? name : "";
    std::free(name);
    return out;
}

// What the uncached lookups give now.
inline Answer uncached(const std::string &path, bool xacml) {
    Answer a;
    a.name = take_name(xacml ? TOLVxacmlFileFindAclname(path.c_str())
                             : TOLVkoblFileFindAclname(path.c_str()));
    TOLVkoblAcl *acl =
        xacml ? TOLVxacmlAclLoadforFile(path.c_str()) : TOLVkoblAclLoadforFile(path.c_str());
    a.acl = printed(acl);
    TOLVkoblAclFree(acl);
    return a;
}

// What the cache gives, with its result code; `told` adds a flag of what the
// host found of the path.
inline Answer cached(TOLVkoblCache *cache, const std::string &path, bool xacml,
                     int *result = nullptr, int told = 0) {
    TOLVkoblAclRef *ref = nullptr;
    char *name = nullptr;
    const int r = TOLVkoblCacheLookup(cache, path.c_str(), (xacml ? TOLV_LOOKUP_XACML : 0) | told,
                                      &ref, &name);
    if (result != nullptr) *result = r;
    Answer a{take_name(name), printed(TOLVkoblAclRefGet(ref))};
    TOLVkoblAclRefRelease(ref);
    return a;
}

// The flag a host that has just run stat on `path` passes.
inline int type_found(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return TOLV_LOOKUP_TYPE_ABSENT;
    return S_ISDIR(st.st_mode) ? TOLV_LOOKUP_TYPE_DIR : TOLV_LOOKUP_TYPE_OTHER;
}

inline TOLVkoblCacheStats stats_of(const TOLVkoblCache *cache) {
    TOLVkoblCacheStats s{};
    TOLVkoblCacheGetStats(cache, &s);
    return s;
}

// Files changed in the last clock ticks are loaded again on every lookup
// (their stamps cannot yet show a later change); waiting this long after a
// change lets a lookup reuse what it loaded.
inline void let_stamps_settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// Writes `content` over the start of `path` and puts back the access and
// modification times of `st`, so that only the change time can tell; false
// when the file cannot be opened.
inline bool rewrite_keeping_times(const std::string &path, const std::string &content,
                                  const struct stat &st) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    (void)!::pwrite(fd, content.data(), content.size(), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
    return true;
}

// The changes both differential tests make to their trees. Each may find
// its directory renamed away; failing is a change too.
inline void put(const std::string &path, const std::string &content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, content.data(), content.size());
    ::close(fd);
}

// A save: `content` written to `tmp`, then renamed over `path`.
inline void save_over(const std::string &path, const std::string &tmp, const std::string &content) {
    put(tmp, content);
    ::rename(tmp.c_str(), path.c_str());
}

// `dir` renamed to `moved`, or back when it is away; what was done.
inline std::string rename_away_or_back(const std::string &dir, const std::string &moved,
                                       const std::string &name) {
    const bool away = ::access(dir.c_str(), F_OK) == 0;
    if (away)
        ::rename(dir.c_str(), moved.c_str());
    else
        ::rename(moved.c_str(), dir.c_str());
    return away ? "rename " + name + " away" : "rename " + name + " back";
}

// `file` (at `path`) rewritten in place by `edit`, which keeps its size,
// with its access and modification times put back; what was done.
template <class Edit>
std::string rewrite_in_place(const std::string &path, const std::string &file, Edit edit) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "rewrite of missing " + file;
    std::string content = read_file(path).value_or("");
    edit(content);
    if (!rewrite_keeping_times(path, content, st)) return "rewrite of unopenable " + file;
    return "rewrite in place " + file;
}

// The link `link` turned to `target` in one step, as a deploy turns it: a
// new link at `tmp` renamed over it.
inline void turn_link(const std::string &link, const std::string &tmp, const std::string &target) {
    ::unlink(tmp.c_str());
    ::symlink(target.c_str(), tmp.c_str());
    ::rename(tmp.c_str(), link.c_str());
}

struct CacheDeleter {
    void operator()(TOLVkoblCache *c) const { TOLVkoblCacheFree(c); }
};
using Cache = std::unique_ptr<TOLVkoblCache, CacheDeleter>;

struct DnlistCacheDeleter {
    void operator()(TOLVkoblDNlistCache *c) const { TOLVkoblDNlistCacheFree(c); }
};
using DnlistCache = std::unique_ptr<TOLVkoblDNlistCache, DnlistCacheDeleter>;

} // namespace tolv_test

#endif
