// What the source files of the ACL module share and do not export: list
// releases, the entry reader and the diagnostics macro.
#ifndef TOLV_KOBL_INTERNAL_H
#define TOLV_KOBL_INTERNAL_H

#include "tolvanex.h"

#include <libxml/tree.h>

// Release a whole credential or entry list; 0 for null, else 1.
int TOLVkoblCredsFree(TOLVkoblCred *first);
int TOLVkoblEntriesFree(TOLVkoblEntry *first);

// What setting a credential's value came to. Readers must tell an unknown
// value name (kept, credential without AURI) from memory running out.
enum class TolvCredValue { set, unknown_name, not_settable, no_memory };
// TOLVkoblCredAddValue with its reason: not_settable for a null credential,
// AURI, name or value (nothing changes); no_memory leaves the credential as it was.
TolvCredValue TOLVkoblCredSetValue(TOLVkoblCred *cred, const char *name, const char *value);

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
