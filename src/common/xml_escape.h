// SPDX-License-Identifier: Apache-2.0
// The five-character XML escaping shared by every writer of the library.
// Bytes other than < > & ' " pass through unchanged.
#ifndef TOLV_COMMON_XML_ESCAPE_H
#define TOLV_COMMON_XML_ESCAPE_H

#include <cstdio>

namespace tolv {

// Writes `text` to `stream` with the five special characters escaped.
// Returns false when the stream reported an error.
bool xml_escape_write(std::FILE *stream, const char *text) noexcept;

} // namespace tolv

#endif
