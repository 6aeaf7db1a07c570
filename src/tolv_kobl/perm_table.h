// SPDX-License-Identifier: Apache-2.0
// The one walk over the host-modifiable permission tables, with one rule for
// where they end: the name table's null pointer or its last slot, whichever
// comes first, since a host may have overwritten the end mark.
#ifndef TOLV_KOBL_PERM_TABLE_H
#define TOLV_KOBL_PERM_TABLE_H

#include "tolvanex.h"

#include <cstddef>
#include <iterator>

namespace tolv {

// The row of "none", which the writers never name.
inline constexpr std::size_t kPermRowNone = 0;

// Calls `visit(name, value)` for the rows from `first` on, in order, reading
// the tables afresh; a visit returning true stops the walk. True when one did.
template <typename Visit> bool visit_perm_rows(Visit &&visit, std::size_t first = 0) {
    for (std::size_t row = first; row < std::size(tolv_perm_syms) && tolv_perm_syms[row] != nullptr;
         ++row)
        if (visit(tolv_perm_syms[row], tolv_perm_vals[row])) return true;
    return false;
}

} // namespace tolv

#endif
