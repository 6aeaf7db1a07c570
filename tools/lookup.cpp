// SPDX-License-Identifier: Apache-2.0
// Finding and loading the governing ACL; making the user of a decision.
#include "lookup.h"

#include "lint_report.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

TOLVkoblCred *typed_cred(const char *type, const char *name, const std::string &value) {
    TOLVkoblCred *cred = TOLVkoblCredNew(type);
    if (cred == nullptr) return nullptr;
    if (TOLVkoblCredAddValue(cred, name, value.c_str()) != 1) {
        TOLVkoblCredFree(cred);
        return nullptr;
    }
    return cred;
}

// Hands a credential to the user, making the user with the first one.
bool give(UserPtr &user, TOLVkoblCred *cred) {
    if (cred == nullptr) return false;
    if (user == nullptr) {
        user.reset(TOLVkoblUserNew(cred));
        if (user == nullptr) {
            TOLVkoblCredFree(cred);
            return false;
        }
        return true;
    }
    return TOLVkoblUserAddCred(user.get(), cred) == 1;
}

} // namespace

std::optional<int> read_user_options(const char *command, const Parsed &p, UserOptions &out,
                                     const std::string &base) {
    if (std::optional<int> stop = dn_from_options(command, p, out.dn, base)) return *stop;
    out.fqans = p.values("--fqan");
    out.dns = p.value("--dns");
    out.dn_lists = p.value("--dn-lists");
    if (std::optional<std::string> loa = p.value("--loa")) {
        if (!out.dn) return usage_error(command, "--loa needs --dn or --cert");
        long value = 0;
        if (!parse_int(*loa, -2147483647L - 1, 2147483647L, value))
            return usage_error(command, "--loa needs a whole number, not '" + *loa + "'");
        out.loa = static_cast<int>(value);
    }
    return std::nullopt;
}

bool make_user(const char *command, const UserOptions &o, UserPtr &user) {
    // The DN credential is made the way a host makes it, so that it is
    // encoded exactly as the library encodes the names in ACL files.
    if (o.dn) {
        TOLVkoblCred *cred = typed_cred("person", "dn", *o.dn);
        if (cred != nullptr) cred->nist_loa = o.loa.value_or(0);
        if (!give(user, cred)) {
            std::fprintf(stderr, "tolvanex %s: cannot make the DN credential\n", command);
            return false;
        }
    }
    for (const std::string &f : o.fqans) {
        if (!give(user, typed_cred("voms", "fqan", f))) {
            std::fprintf(stderr, "tolvanex %s: cannot make the FQAN credential\n", command);
            return false;
        }
    }
    if (o.dns && !give(user, typed_cred("dns", "hostname", *o.dns))) {
        std::fprintf(stderr, "tolvanex %s: cannot make the host credential\n", command);
        return false;
    }
    // A user without a DN gains nothing from DN lists; the library knows.
    if (user != nullptr &&
        TOLVkoblUserLoadDNlists(user.get(), o.dn_lists ? o.dn_lists->c_str() : nullptr) != 1) {
        std::fprintf(stderr,
                     "tolvanex %s: the DN lists could not all be read, so no decision is "
                     "given\n",
                     command);
        return false;
    }
    return true;
}

std::optional<std::string> find_governing(const std::string &path, bool xacml) {
    char *name =
        xacml ? TOLVxacmlFileFindAclname(path.c_str()) : TOLVkoblFileFindAclname(path.c_str());
    if (name == nullptr) return std::nullopt;
    // The library tries a directory's own ACL as "DIR//.kobl"; the file is
    // the same, and its name is shown once, cleanly.
    std::string out = clean_name(name);
    std::free(name);
    return out;
}

bool load_governing(const char *command, const std::string &path, bool xacml, AclPtr &acl,
                    std::string &aclname) {
    std::optional<std::string> name = find_governing(path, xacml);
    if (!name) {
        std::fprintf(stderr, "tolvanex %s: no ACL governs %s\n", command, path.c_str());
        return false;
    }
    aclname = *name;
    acl.reset(xacml ? TOLVxacmlAclLoadFile(aclname.c_str()) : TOLVkoblAclLoadFile(aclname.c_str()));
    if (acl == nullptr) {
        std::fprintf(stderr, "tolvanex %s: the ACL file %s cannot be loaded\n", command,
                     aclname.c_str());
        report_lint_errors(aclname);
        return false;
    }
    return true;
}

} // namespace cli
