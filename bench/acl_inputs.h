// SPDX-License-Identifier: Apache-2.0
// ACL inputs shared by the benchmark and the probe: ACL files of a given
// number of entries in the library's own language, written by the library.
#ifndef TOLV_BENCH_ACL_INPUTS_H
#define TOLV_BENCH_ACL_INPUTS_H

#include <cstddef>
#include <string>

#include "tolvanex.h"

namespace tolv_bench {

// An ACL of `entries` entries of a person, a VOMS attribute and a host
// pattern (every tenth entry for any user), with varied permissions.
TOLVkoblAcl *make_acl(std::size_t entries);

// The path of a saved copy of make_acl(entries).
const std::string &acl_file(std::size_t entries);

} // namespace tolv_bench

#endif
