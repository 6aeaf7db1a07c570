// Permission tables and the conversions between permission bits and names.
// The tables are host-modifiable, so every lookup walks them afresh.
#include "tolvanex.h"

#include <strings.h>

int tolv_perm_vals[7] = {TOLV_PERM_NONE,
                         TOLV_PERM_READ,
                         TOLV_PERM_EXEC,
                         TOLV_PERM_LIST,
                         TOLV_PERM_WRITE,
                         TOLV_PERM_ADMIN,
                         -1};
const char *tolv_perm_syms[7] = {"none", "read", "exec", "list", "write", "admin", nullptr};

/* The name of the last row that shares a bit with `perm`: the highest
 * permission held, with the standard tables. */
const char *TOLVkoblPermToChar(TOLVkoblPerm perm) {
    const char *found = nullptr;
    for (int i = 0; tolv_perm_syms[i] != nullptr; ++i)
        if ((tolv_perm_vals[i] & perm) != 0) found = tolv_perm_syms[i];
    return found;
}

/* The value of the first row whose name equals `name` ignoring case, or -1. */
TOLVkoblPerm TOLVkoblPermFromChar(const char *name) {
    if (name == nullptr) return -1;
    for (int i = 0; tolv_perm_syms[i] != nullptr; ++i)
        if (strcasecmp(tolv_perm_syms[i], name) == 0) return tolv_perm_vals[i];
    return -1;
}
