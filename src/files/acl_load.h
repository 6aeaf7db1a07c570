// SPDX-License-Identifier: Apache-2.0
// The two file loaders with the status of the file they read, for a cache
// that must stamp what it parsed rather than what it looked at before.
#ifndef TOLV_FILES_ACL_LOAD_H
#define TOLV_FILES_ACL_LOAD_H

#include "tolvanex.h"

#include <sys/stat.h>

namespace tolv {

// TOLVkoblAclLoadFile, reports included, filling `opened` (may be null) with
// the status of the file read when it returns an ACL.
TOLVkoblAcl *load_acl_reporting(const char *filename, struct stat *opened) noexcept;

// TOLVxacmlAclLoadFile, likewise.
TOLVkoblAcl *load_acl_quietly(const char *filename, struct stat *opened) noexcept;

} // namespace tolv

#endif
