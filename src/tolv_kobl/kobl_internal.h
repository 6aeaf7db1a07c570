// What the source files of the ACL module share and do not export: list
// releases, the entry reader and the diagnostics macro.
#ifndef TOLV_KOBL_INTERNAL_H
#define TOLV_KOBL_INTERNAL_H

#include "tolvanex.h"

#include <libxml/tree.h>

// Release a whole credential or entry list; 0 for null, else 1.
int TOLVkoblCredsFree(TOLVkoblCred *first);
int TOLVkoblEntriesFree(TOLVkoblEntry *first);

// Reads one entry element given by its name and first child; null when refused.
TOLVkoblEntry *TOLVkoblEntryParse(const xmlChar *name, xmlNode *children);

// Reports through the host's hook, read afresh at each report, naming the
// reporting file and line. Arguments are not evaluated when no hook is set.
#define TOLV_REPORT(...)                                                                           \
    do {                                                                                           \
        auto tolv_hook_ = TOLVerrorLogFunc;                                                        \
        if (tolv_hook_ != nullptr) tolv_hook_(__FILE__, __LINE__, 7, __VA_ARGS__);                 \
    } while (0)

#endif
