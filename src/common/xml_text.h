// SPDX-License-Identifier: Apache-2.0
// Tells whether a string can stand as XML 1.0 text, so that writers refuse to
// save a document that no parser would read back.
#ifndef TOLV_COMMON_XML_TEXT_H
#define TOLV_COMMON_XML_TEXT_H

namespace tolv {

// True when `text` is valid UTF-8 holding only characters XML 1.0 allows in
// text: tab, line feed, carriage return, U+0020 to U+D7FF, U+E000 to U+FFFD and
// U+10000 to U+10FFFF. Overlong forms and surrogates are refused; null is false.
bool xml_text_is_valid(const char *text) noexcept;

} // namespace tolv

#endif
