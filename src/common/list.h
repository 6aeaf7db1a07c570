// SPDX-License-Identifier: Apache-2.0
// The library's records chain through their `next` member; appending walks
// to the end of a list once, here.
#ifndef TOLV_COMMON_LIST_H
#define TOLV_COMMON_LIST_H

namespace tolv {

// Appends `item` (with whatever chain hangs behind it; may be null) to the
// list that starts at `head`.
template <typename Record> void append_to_list(Record *&head, Record *item) noexcept {
    Record **tail = &head;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = item;
}

} // namespace tolv

#endif
