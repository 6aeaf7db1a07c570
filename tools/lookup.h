// SPDX-License-Identifier: Apache-2.0
// Finding and loading the ACL that governs a path, and making the user of a
// decision from the options of check: what check, show, test and the editing
// commands share.
#ifndef TOLVANEX_TOOL_LOOKUP_H
#define TOLVANEX_TOOL_LOOKUP_H

#include "cli.h"
#include "dn_input.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct AclDeleter {
    void operator()(TOLVkoblAcl *acl) const { TOLVkoblAclFree(acl); }
};
struct UserDeleter {
    void operator()(TOLVkoblUser *user) const { TOLVkoblUserFree(user); }
};
struct CredDeleter {
    void operator()(TOLVkoblCred *cred) const { TOLVkoblCredFree(cred); }
};
using AclPtr = std::unique_ptr<TOLVkoblAcl, AclDeleter>;
using UserPtr = std::unique_ptr<TOLVkoblUser, UserDeleter>;
using CredPtr = std::unique_ptr<TOLVkoblCred, CredDeleter>;

// The credentials a user presents, as check's options give them.
struct UserOptions {
    std::optional<std::string> dn;
    std::optional<int> loa;
    std::vector<std::string> fqans;
    std::optional<std::string> dns;
    std::optional<std::string> dn_lists;
};

// The options check's user is described with, for a command's option table.
#define TOLV_USER_OPTIONS                                                                          \
    {"--dn", {}, "a distinguished name"}, TOLV_DN_SOURCE_OPTIONS, {"--loa", {}, "a number"},       \
        {"--fqan", {}, "an attribute", true}, {"--dns", {}, "a host name"}, {                      \
        "--dn-lists", {}, "directories"                                                            \
    }

// Reads the user options of `p` (a DN in any form, or a certificate's, a
// relative certificate name taken from `base` when given); a status when the
// command must stop.
std::optional<int> read_user_options(const char *command, const Parsed &p, UserOptions &out,
                                     const std::string &base = {});

// The user the options describe (null for no credentials), its DN lists
// loaded. False, with the reason printed, when it cannot be made or its DN
// lists could not be read, since a list left out could drop a refusal.
bool make_user(const char *command, const UserOptions &o, UserPtr &user);

// The file name of the ACL that governs `path` with the chosen lookup.
std::optional<std::string> find_governing(const std::string &path, bool xacml);

// Loads the ACL governing `path`; prints why not (and, for a file that cannot
// be loaded, its lint errors) and gives false.
bool load_governing(const char *command, const std::string &path, bool xacml, AclPtr &acl,
                    std::string &aclname);

} // namespace cli

#endif
