// SPDX-License-Identifier: Apache-2.0
// The permission a request needs, and whether its method acts on a whole
// tree: one rule for every host, so that no server keeps a table of its own.
#include "tolvanex.h"

#include <cstring>
#include <string_view>

namespace {

enum class Tree { never, always, unless_depth_0, unless_depth_0_or_1 };

struct Method {
    std::string_view name;
    bool writes;  // changes what is stored: needs write
    bool carries; // COPY and MOVE: the source is read, the Destination written
    Tree tree;    // how much below a collection the method touches
};

// The methods that change what is stored, as WebDAV and its extensions
// (versioning, bindings, access control, calendars, redirects, ordering)
// define them, and the reading methods that may act below a collection.
// Method names are case-sensitive, as HTTP has them.
constexpr Method kMethods[] = {
    {"PUT", true, false, Tree::never},
    {"DELETE", true, false, Tree::always},
    {"MKCOL", true, false, Tree::never},
    {"COPY", true, true, Tree::unless_depth_0},
    {"MOVE", true, true, Tree::always},
    {"PROPPATCH", true, false, Tree::never},
    {"LOCK", true, false, Tree::unless_depth_0},
    {"UNLOCK", true, false, Tree::never},
    {"PATCH", true, false, Tree::never},
    {"VERSION-CONTROL", true, false, Tree::never},
    {"CHECKOUT", true, false, Tree::never},
    {"UNCHECKOUT", true, false, Tree::never},
    {"CHECKIN", true, false, Tree::never},
    {"UPDATE", true, false, Tree::never},
    {"LABEL", true, false, Tree::never},
    {"MKWORKSPACE", true, false, Tree::never},
    {"MKACTIVITY", true, false, Tree::never},
    {"BASELINE-CONTROL", true, false, Tree::never},
    {"MERGE", true, false, Tree::never},
    {"BIND", true, false, Tree::never},
    {"UNBIND", true, false, Tree::never},
    {"REBIND", true, false, Tree::never},
    {"ACL", true, false, Tree::never},
    {"MKCALENDAR", true, false, Tree::never},
    {"MKREDIRECTREF", true, false, Tree::never},
    {"UPDATEREDIRECTREF", true, false, Tree::never},
    {"ORDERPATCH", true, false, Tree::never},
    {"PROPFIND", false, false, Tree::unless_depth_0_or_1},
};

constexpr const Method *find_method(std::string_view name) noexcept {
    for (const Method &m : kMethods)
        if (m.name == name) return &m;
    return nullptr;
}

static_assert(find_method("COPY")->carries && find_method("MOVE")->carries);
static_assert(!find_method("PROPFIND")->writes && find_method("GET") == nullptr);

constexpr TOLVkoblPerm kEveryPerm =
    TOLV_PERM_READ | TOLV_PERM_EXEC | TOLV_PERM_LIST | TOLV_PERM_WRITE | TOLV_PERM_ADMIN;

} // namespace

/* The permissions a request needs; see the header for the rule's order. */
TOLVkoblPerm TOLVkoblRequestPerm(const char *method, int flags) {
    if (method == nullptr) return kEveryPerm;
    if ((flags & TOLV_REQUEST_ACL_NAME) != 0) return TOLV_PERM_ADMIN;
    const Method *m = find_method(method);
    if ((flags & TOLV_REQUEST_DESTINATION) != 0) return TOLV_PERM_WRITE;
    if (m != nullptr && m->carries) return TOLV_PERM_WRITE | TOLV_PERM_READ;
    if (m != nullptr && m->writes) return TOLV_PERM_WRITE;
    // A target that does not exist is no directory, whatever else is said.
    if ((flags & (TOLV_REQUEST_DIRECTORY | TOLV_REQUEST_ABSENT)) == TOLV_REQUEST_DIRECTORY)
        return TOLV_PERM_LIST;
    if ((flags & TOLV_REQUEST_PROGRAM) != 0) return TOLV_PERM_EXEC;
    return TOLV_PERM_READ;
}

/* Whether the method acts below a collection, by the Depth it was sent
 * with; an absent or unknown Depth is the widest, infinity. */
int TOLVkoblRequestActsOnTree(const char *method, const char *depth) {
    if (method == nullptr) return 0;
    const Method *m = find_method(method);
    if (m == nullptr) return 0;
    const bool depth_0 = depth != nullptr && std::strcmp(depth, "0") == 0;
    const bool depth_1 = depth != nullptr && std::strcmp(depth, "1") == 0;
    switch (m->tree) {
    case Tree::never:
        return 0;
    case Tree::always:
        return 1;
    case Tree::unless_depth_0:
        return depth_0 ? 0 : 1;
    case Tree::unless_depth_0_or_1:
        return depth_0 || depth_1 ? 0 : 1;
    }
    return 1;
}
