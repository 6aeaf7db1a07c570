// SPDX-License-Identifier: Apache-2.0
// Resolving an edit's target under the link-owner rule, one component at a
// time as the kernel would, so that no link anywhere on the path escapes it.
#include "edit_target.h"

#include "long_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Puts the components of `path` in front of those still to walk.
void push_front(std::deque<std::string> &rest, std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        rest.push_front(std::move(*it));
}

std::optional<std::string> read_link(const std::string &path, const struct stat &st) {
    std::string text(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    PathAt at(path);
    if (!at.ok()) return std::nullopt;
    const ssize_t n = readlinkat(at.dir(), at.name(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string refusal(const std::string &link, const std::string &target) {
    return link + " is a link to " + target + ", which its owner does not own";
}

} // namespace

std::optional<std::string> resolve_edit_target(const std::string &path, std::string &why) {
    std::deque<std::string> rest;
    push_front(rest, path);
    if (path.empty() || path[0] != '/') {
        char *cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            why = std::string("the working directory cannot be had: ") + std::strerror(errno);
            return std::nullopt;
        }
        push_front(rest, cwd);
        std::free(cwd);
    }
    std::string resolved; // link-free; empty for the root
    int links = 0;
    // A link to something yet to be made is judged once the walk knows where
    // it would be made.
    std::optional<uid_t> dangling_owner;
    std::string dangling_link, dangling_target;
    while (!rest.empty()) {
        const std::string part = std::move(rest.front());
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // `resolved` holds no link, so its parent is the text before its last "/".
            const std::size_t slash = resolved.rfind('/');
            resolved.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const std::string next = resolved + "/" + part;
        struct stat link;
        if (stat_any(next, link, false) != 0) {
            if (errno != ENOENT) {
                why = "cannot examine " + next + ": " + std::strerror(errno);
                return std::nullopt;
            }
            // Nothing below a missing name can be a link; the edit fails on
            // it as on any missing file.
            resolved = next;
            for (const std::string &p : rest)
                resolved += "/" + p;
            rest.clear();
            break;
        }
        if (!S_ISLNK(link.st_mode)) {
            resolved = next;
            continue;
        }
        if (++links > kMaxLinks) {
            why = next + " leads through more than " + std::to_string(kMaxLinks) + " links";
            return std::nullopt;
        }
        std::optional<std::string> target = read_link(next, link);
        if (!target) {
            why = "cannot read the link " + next;
            return std::nullopt;
        }
        struct stat to;
        if (stat_any(next, to, true) == 0) {
            if (to.st_uid != link.st_uid) {
                why = refusal(next, *target);
                return std::nullopt;
            }
        } else if (errno == ENOENT) {
            if (dangling_owner && *dangling_owner != link.st_uid) {
                why = refusal(next, *target);
                return std::nullopt;
            }
            dangling_owner = link.st_uid;
            dangling_link = next;
            dangling_target = *target;
        } else {
            why = "cannot examine " + next + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (!target->empty() && (*target)[0] == '/') resolved.clear();
        push_front(rest, *target);
    }
    if (resolved.empty()) resolved = "/";
    if (dangling_owner) {
        // The file made there must be the link owner's to make: the owner
        // owns the directory, or the file when it has appeared meanwhile.
        struct stat st;
        std::string probe = resolved;
        if (stat_any(probe, st, false) != 0) {
            const std::size_t slash = resolved.rfind('/');
            probe = slash == 0 ? "/" : resolved.substr(0, slash);
        }
        if (stat_any(probe, st, true) != 0 || st.st_uid != *dangling_owner) {
            why = refusal(dangling_link, dangling_target);
            return std::nullopt;
        }
    }
    return resolved;
}

std::optional<std::string> written_target(const char *cmd, const std::string &path) {
    std::string why;
    std::optional<std::string> target = resolve_edit_target(path, why);
    if (!target) std::fprintf(stderr, "tolvanex %s: %s; nothing changed\n", cmd, why.c_str());
    return target;
}

} // namespace cli
