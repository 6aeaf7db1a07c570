// SPDX-License-Identifier: Apache-2.0
// The file a command actually writes: its path resolved component by
// component, each symbolic link on the way followed only where the link's
// owner owns what it leads to, so that a link a site user made never turns
// an administrator's edit or output onto a file that user could not change.
#ifndef TOLVANEX_TOOL_EDIT_TARGET_H
#define TOLVANEX_TOOL_EDIT_TARGET_H

#include <optional>
#include <string>

namespace cli {

// The absolute path `path` names, free of links, "." and "..". A missing
// component ends the walk: the rest is kept as written, since nothing
// missing can be a link. Nothing, with the reason in `why` (a sentence
// naming the link), when a link's owner does not own its target (or, for a
// target yet to be made, the directory it would be made in), when links nest
// too deep, or when a component cannot be examined.
std::optional<std::string> resolve_edit_target(const std::string &path, std::string &why);

// The file command `cmd` writes when told to write `path`, resolved as
// above; nothing when a link on the way may not be followed, which is said
// on standard error ("...; nothing changed").
std::optional<std::string> written_target(const char *cmd, const std::string &path);

} // namespace cli

#endif
