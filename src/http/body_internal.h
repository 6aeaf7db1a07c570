// SPDX-License-Identifier: Apache-2.0
// What the page frame shares with the response body: appending a file that
// is already open.
#ifndef TOLV_HTTP_BODY_INTERNAL_H
#define TOLV_HTTP_BODY_INTERNAL_H

#include "tolvanex.h"

namespace tolv {

// Appends the whole content of the open regular file `fd` as one chunk and
// closes it; -1 gives 0 at once. 1 when appended (an empty file appends
// nothing and counts), else 0 with the body unchanged.
int copy_regular_file(TOLVhttpBody *body, int fd) noexcept;

} // namespace tolv

#endif
