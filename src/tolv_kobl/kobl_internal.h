// SPDX-License-Identifier: Apache-2.0
// What the source files of the ACL module share and do not export: the
// records' private operations, the entry reader and the diagnostics.
#ifndef TOLV_KOBL_INTERNAL_H
#define TOLV_KOBL_INTERNAL_H

#include "common/report.h"
#include "tolv_kobl/records.h"
#include "tolvanex.h"

#include <libxml/tree.h>

namespace tolv {

// Reads one entry element given by its name and first child; null when refused.
TOLVkoblEntry *parse_entry(const xmlChar *name, xmlNode *children) noexcept;

} // namespace tolv

#endif
