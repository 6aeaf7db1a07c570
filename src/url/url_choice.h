// SPDX-License-Identifier: Apache-2.0
// The path the URL coders take, read inline on every call of a coder. Apart
// from url_paths.h so that no kernel built for a wider instruction set sees
// code it could lend the linker.
#ifndef TOLV_URL_URL_CHOICE_H
#define TOLV_URL_URL_CHOICE_H

#include "url/url_paths.h"

#include <atomic>

namespace tolv::url {

namespace detail {
// The path the coders take, -1 until the first of them asks.
inline std::atomic<int> chosen_path{-1};
[[gnu::cold]] Path choose_path() noexcept;
} // namespace detail

// The path the coders take: the best supported one, chosen on first use.
inline Path active_path() noexcept {
    const int path = detail::chosen_path.load(std::memory_order_relaxed);
    return path >= 0 ? static_cast<Path>(path) : detail::choose_path();
}

} // namespace tolv::url

#endif
