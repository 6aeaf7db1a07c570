// SPDX-License-Identifier: Apache-2.0
// Permission tables, the conversions between permission bits and names, and
// a permission written as its element. The tables are host-modifiable, so
// every lookup walks them afresh.
#include "tolvanex.h"

#include "tolv_kobl/perm_table.h"

#include <cstdio>
#include <strings.h>

// The two tables are parallel, a name and its bits sharing one index, and each function below
// hands visit_perm_rows a visitor whose return value decides whether the first or the last
// matching row wins.
int tolv_perm_vals[7] = {TOLV_PERM_NONE,
                         TOLV_PERM_READ,
                         TOLV_PERM_EXEC,
                         TOLV_PERM_LIST,
                         TOLV_PERM_WRITE,
                         TOLV_PERM_ADMIN,
                         -1};
const char *tolv_perm_syms[7] = {"none", "read", "exec", "list", "write", "admin", nullptr};

const char *TOLVkoblPermToChar(TOLVkoblPerm perm) {
    const char *found = nullptr;
    tolv::visit_perm_rows([&](const char *name, TOLVkoblPerm value) {
        // The walk is never stopped, so a later row replaces an earlier one: read and write
        // together give "write". A perm of 0 shares no bit with a row and gives null.
        if ((value & perm) != 0) found = name;
        return false;
    });
    return found;
}

TOLVkoblPerm TOLVkoblPermFromChar(const char *name) {
    if (name == nullptr) return -1;
    // As a mask -1 has every bit set, so callers must test for it before adding the result to a
    // permission set.
    TOLVkoblPerm found = -1;
    tolv::visit_perm_rows([&](const char *row_name, TOLVkoblPerm value) {
        if (strcasecmp(row_name, name) != 0) return false;
        found = value;
        return true;
    });
    return found;
}

int TOLVkoblPermPrint(TOLVkoblPerm perm, FILE *stream) {
    if (stream == nullptr) return 0;
    const bool written = tolv::visit_perm_rows(
        [&](const char *name, TOLVkoblPerm value) {
            // The whole value must match: with the initial tables, read and write combined equal
            // no row, so nothing is written and 0 comes back.
            if (value != perm) return false;
            std::fprintf(stream, "<%s/>", name);
            return true;
        },
        tolv::kPermRowNone + 1);
    return written ? 1 : 0;
}
