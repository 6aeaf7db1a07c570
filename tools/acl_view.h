// SPDX-License-Identifier: Apache-2.0
// Who may do what under one ACL: each principal its entries name (and
// everyone, and every authenticated user) decided by the library against
// every permission, DN lists expanded to their members. What who and audit
// report.
#ifndef TOLVANEX_TOOL_ACL_VIEW_H
#define TOLVANEX_TOOL_ACL_VIEW_H

#include "cli.h"
#include "lookup.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A credential in words, decoded: "dn /C=XY/CN=Ann Smith", "any user", ...
std::string cred_words(const TOLVkoblCred *cred);

struct EntryView {
    int number = 0; // from 1
    int line = 0;   // 0 when unknown
    TOLVkoblPerm allowed = 0;
    TOLVkoblPerm denied = 0;
    std::vector<std::string> creds; // in words; empty: every user
};

// A DN list's members, or why they cannot be told.
struct Members {
    std::vector<std::string> dns;
    std::string unreadable; // empty when read in full
    bool missing = false;   // no file holds the list: it holds nobody
};

struct PrincipalView {
    std::string kind;  // everyone, authenticated, dn, dn-list, fqan, level, host, member,
                       // several (an entry naming more than one credential)
    std::string words; // its credentials in words, joined by " and "
    std::vector<std::string> auris;      // the credentials, sorted
    std::optional<TOLVkoblPerm> granted; // nothing when it cannot be told
    TOLVkoblPerm refused = 0;            // denied by an entry that applies
    std::vector<int> entries;            // the entries that apply, from 1
    std::string unknown;                 // why granted cannot be told
    std::optional<Members> members;      // for a DN list
    std::string member_of;               // for a member: the list
    bool broad = false; // everyone or every authenticated user is granted something
};

struct AclView {
    std::string file;
    std::vector<EntryView> entries;
    std::vector<PrincipalView> principals;
};

// DN-list search path as a server has it: --dn-lists, else TOLV_DN_LISTS,
// else the system directory.
std::string dn_list_path(const Parsed &p);

// The entry lines of `file` as the library reads them (lint's entry notes).
std::vector<int> entry_lines(const std::string &file);

// Keeps the DN lists' members read once per report.
class MemberCache {
  public:
    explicit MemberCache(std::string searchpath);
    ~MemberCache();
    MemberCache(const MemberCache &) = delete;
    MemberCache &operator=(const MemberCache &) = delete;
    const Members &of(const std::string &url);
    // The DN lists the library's walk gives the DN credential `auri`, each
    // DN walked once; nothing when the walk could not be finished.
    const std::optional<std::vector<std::string>> &lists_of(const std::string &auri);
    const std::string &searchpath() const { return searchpath_; }

  private:
    std::string searchpath_;
    std::map<std::string, Members> lists_;
    std::map<std::string, std::optional<std::vector<std::string>>> dns_;
    TOLVkoblDNlistCache *walks_; // the library's DN-list walks, each file read once
};

AclView view_acl(const std::string &file, const TOLVkoblAcl *acl, const std::vector<int> &lines,
                 MemberCache &lists);

// What a holder of exactly `auris` is granted by `acl`; nothing when it
// cannot be told (its DN lists could not all be read).
std::optional<TOLVkoblPerm> granted_to(const std::vector<std::string> &auris,
                                       const std::string &kind, const TOLVkoblAcl *acl,
                                       MemberCache &lists);

// The DNs of every file of the DN list `url`, each once; nothing, with the
// reason, when part of the walk or of a file could not be read.
std::optional<std::vector<std::string>>
dn_list_members(const std::string &url, const std::string &searchpath, std::string &why);

// The view as the terminal report prints it: the entries numbered with
// file:line, then a row per principal against each permission.
void print_view(const AclView &view, const char *indent);
// The view as one JSON object.
std::string view_json(const AclView &view);
// The note a principal's row carries (broad, members, why unknown).
std::string principal_note(const PrincipalView &p);

// "read", "exec", ... for each permission bit, in table order.
constexpr TOLVkoblPerm kPermBits[] = {TOLV_PERM_READ, TOLV_PERM_EXEC, TOLV_PERM_LIST,
                                      TOLV_PERM_WRITE, TOLV_PERM_ADMIN};
std::vector<std::string> perm_list(TOLVkoblPerm perm);

} // namespace cli

#endif
