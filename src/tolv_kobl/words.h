// SPDX-License-Identifier: Apache-2.0
// Permissions and credentials in words, for the exported word calls and the
// explained decision built above the cache.
#ifndef TOLV_KOBL_WORDS_H
#define TOLV_KOBL_WORDS_H

#include "tolvanex.h"

#include "common/text_builder.h"

namespace tolv {

// The names of the table rows whose value `perm` holds whole, in table
// order, one blank between; nothing for none.
void add_perm_words(TextBuilder &out, TOLVkoblPerm perm) noexcept;

// The credential as TOLVkoblCredWords gives it.
void add_cred_words(TextBuilder &out, const TOLVkoblCred *cred) noexcept;

} // namespace tolv

#endif
