// SPDX-License-Identifier: Apache-2.0
// The DN-list walk's rules, shared by the uncached walk and the DN-list
// cache so that both read the same lists the same way: the bounds, the
// default search path, which files are lists, and what a user's DN is.
#ifndef TOLV_KOBL_DNLIST_RULES_H
#define TOLV_KOBL_DNLIST_RULES_H

#include "tolvanex.h"

#include "common/cmem.h"

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace tolv {

// Directories are walked this deep below a search-path directory.
inline constexpr int kDnlistMaxDepth = 8;
// The most entries one call visits, over every directory of its search path;
// a tree of links between directories could otherwise take hours.
inline constexpr long kDnlistMaxEntries = 10000;
inline constexpr const char *kDnlistDefaultSearchPath = "/etc/grid-security/dn-lists";

// Whether a failed open or stat found nothing there: an entry the listing
// named that is gone since, or a search-path directory that does not exist.
// Anything else (refused, a link loop, an I/O error) leaves what is there
// unread, and a deny naming a list there would stop applying: the walk fails.
constexpr bool dnlist_nothing_there(int err) noexcept {
    return err == ENOENT || err == ENOTDIR;
}

// A file this short cannot hold `dn`: neither walk opens it.
constexpr bool dnlist_too_short(off_t size, std::size_t dn_size) noexcept {
    return size <= 0 || static_cast<std::size_t>(size) < dn_size;
}

// The search path a call walks: `searchpath`, else TOLV_DN_LISTS, else the
// system directory.
const char *dnlist_search_path(const char *searchpath) noexcept;

// A list named like a credential of another kind would give its members
// that credential: a file "dn:%2FC=XY%2FCN=Admin" the administrator's DN.
bool dnlist_poses_as_other_credential(std::string_view decoded) noexcept;

// The user's first DN credential, or null.
const TOLVkoblCred *dnlist_first_dn_cred(const TOLVkoblUser *user) noexcept;

// The decoded DN of `dncred`, which lists hold line by line; `decoded` owns
// the text. False when memory runs out. `usable` is false for a DN no line
// can equal (one holding CR, LF or NUL): it is in no list.
bool dnlist_decoded_dn(const TOLVkoblCred *dncred, CString &decoded, std::string_view &dn,
                       bool &usable) noexcept;

// Appends to `user` the credential of the list `decoded`, carrying the
// levels of the user's DN credential. False when memory ran out.
bool dnlist_add_cred(TOLVkoblUser *user, const char *decoded, const TOLVkoblCred *dncred) noexcept;

} // namespace tolv

#endif
