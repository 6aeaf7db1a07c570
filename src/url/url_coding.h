// SPDX-License-Identifier: Apache-2.0
// URL coding, the base utility of credentials, DN lists and CGI values: each
// coder works on a known length into a sized buffer.
#ifndef TOLV_URL_URL_CODING_H
#define TOLV_URL_URL_CODING_H

#include <cstddef>
#include <string_view>

namespace tolv {

// Bytes an encoding of `n` input bytes may need, terminator included; 0 when
// that does not fit a size_t.
std::size_t url_encoded_capacity(std::size_t n) noexcept;

// Writes the (mild) encoding of `text` at `out`, which has room for
// url_encoded_capacity(text.size()) bytes, and terminates it. Returns the
// number of characters written before the terminator.
std::size_t url_encode_into(std::string_view text, char *out) noexcept;
std::size_t url_mildencode_into(std::string_view text, char *out) noexcept;

// Decodes `text` into `out` (room for text.size() + 1 bytes) and terminates it;
// with drop_cr every carriage return, literal or escaped, is left out.
// Returns the number of bytes written before the terminator.
std::size_t url_decode_into(std::string_view text, char *out, bool drop_cr) noexcept;

} // namespace tolv

#endif
