// SPDX-License-Identifier: Apache-2.0
// CGI form parameters on a given buffer: the parameter lookup and the making
// of the process-wide buffer, apart from the environment and standard input.
#ifndef TOLV_HTTP_CGI_INTERNAL_H
#define TOLV_HTTP_CGI_INTERNAL_H

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace tolv {

// The decoded value of the first "&name=" in `params`, up to the next "&" (or
// the end of `params`), carriage returns dropped, as a new string; an empty
// new string when there is none. Null only when memory runs out.
char *cgi_lookup(std::string_view params, const char *name) noexcept;

// The content length that a "CONTENT_LENGTH" value stands for: its leading
// decimal integer, 0 when there is none or it is not positive, at most
// INT_MAX. Null counts as unset.
int cgi_content_length(const char *value) noexcept;

// Builds "&" body "&" [query "&"] in a new buffer, reading at most
// `content_length` bytes from `in`; a null query leaves its piece out.
// Returns null, having read nothing, when the buffer cannot be allocated.
// With `length`, stores the result's string length there, which saves the
// caller a second pass over a large body.
char *cgi_build_params(int content_length, const char *query, std::FILE *in,
                       std::size_t *length = nullptr) noexcept;

} // namespace tolv

#endif
