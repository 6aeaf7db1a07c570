// SPDX-License-Identifier: Apache-2.0
// Cutting string views without std::string_view::substr, whose range check
// throws: the library carries no code that can throw, and every caller here
// has its bounds from the view itself.
#ifndef TOLV_COMMON_VIEWS_H
#define TOLV_COMMON_VIEWS_H

#include <algorithm>
#include <string_view>

namespace tolv {

// The bytes of `v` from `from` (at most its size) on, at most `count` of them.
constexpr std::string_view slice(std::string_view v, std::size_t from,
                                 std::size_t count = std::string_view::npos) noexcept {
    from = std::min(from, v.size());
    return std::string_view(v.data() + from, std::min(count, v.size() - from));
}

} // namespace tolv

#endif
