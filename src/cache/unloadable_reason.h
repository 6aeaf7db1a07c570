// SPDX-License-Identifier: Apache-2.0
// Why a governing ACL file cannot be loaded, in lint's words, for the cache
// to keep with the file it remembers as broken.
#ifndef TOLV_CACHE_UNLOADABLE_REASON_H
#define TOLV_CACHE_UNLOADABLE_REASON_H

namespace tolv {

// "FILE:LINE: MESSAGE" of lint's first error for `file` (":LINE" left out
// when no line applies), or "FILE: cannot be loaded" when lint names none;
// one line, a new string, or null when memory runs out. `lasting` tells
// whether the reason is the file's own, worth keeping while it is
// unchanged: not when lint itself ran out of memory.
char *unloadable_reason(const char *file, bool &lasting) noexcept;

// "FILE: cannot be examined: WHY" for a candidate whose status could not be
// had with error `err`; a new string, or null when memory runs out.
char *unexaminable_reason(const char *file, int err) noexcept;

} // namespace tolv

#endif
