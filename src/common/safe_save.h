// SPDX-License-Identifier: Apache-2.0
// Saving a whole document to a named file so that a failed save leaves the
// previous file intact; shared by the writers of both ACL languages.
#ifndef TOLV_COMMON_SAFE_SAVE_H
#define TOLV_COMMON_SAFE_SAVE_H

#include <cstdio>

namespace tolv {

// Writes a whole document to `stream`; the saver checks the stream's error state afterwards.
using DocumentWriter = void (*)(std::FILE *stream, const void *context);

// Saves so that a failed save leaves the previous file intact: the document
// goes to a new file beside the target (beside the file a symbolic link points
// to), is flushed to disk, takes the old file's permission bits and owner
// where it may, and is renamed over the target. A symbolic link is followed
// only when its owner owns what it leads to (for a target yet to be made, the
// directory it goes in); else nothing is written. A target the caller may not
// write is refused and left alone. Only where no file can be created in that
// directory is an existing target rewritten in place, its old content written
// back when the new one fails. Returns 1, or 0 when anything failed (open,
// write, flush, close, rename).
int save_document(const char *filename, DocumentWriter write, const void *context) noexcept;

} // namespace tolv

#endif
