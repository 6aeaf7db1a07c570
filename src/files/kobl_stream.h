// SPDX-License-Identifier: Apache-2.0
// ACL files of the library's own language read without a tree: the file
// loaders try it first and use the tree path whenever it gives up.
#ifndef TOLV_FILES_KOBL_STREAM_H
#define TOLV_FILES_KOBL_STREAM_H

#include "tolvanex.h"

#include <sys/stat.h>

namespace tolv {

enum class StreamRead {
    read,    // the file is settled: `acl` is its ACL, or null when the reader refuses it
    fallback // nothing was kept or reported: the tree path must read the file
};

// Reads the file `filename`, whose root must be "kobl", as the tree path
// would (xml_load_local_file, then TOLVkoblAclParse), when it holds only
// what this reader knows: elements without namespaces, attributes passed
// over, text only where the tree reader takes it, no comment, processing
// instruction, CDATA, document type or entity reference. Anything else, a
// file that cannot be opened or is not well-formed, memory running out, an
// active lint call or streaming turned off: fallback, `acl` null.
StreamRead read_kobl_stream(const char *filename, TOLVkoblAcl *&acl,
                            struct stat *opened = nullptr) noexcept;

// Turns streaming on (the default) or off for the whole process, so that
// tests can hold both paths to each other.
void set_kobl_streaming(bool on) noexcept;
bool kobl_streaming() noexcept;

} // namespace tolv

#endif
