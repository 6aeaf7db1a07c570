// SPDX-License-Identifier: Apache-2.0
// Where the processor has no vector kernels, their names lead to the exact
// coders, which the choice of path never passes over on such a machine.
#include "url/url_paths.h"

#if !defined(__x86_64__)
namespace tolv::url {

std::size_t encode_ssse3(const unsigned char *in, std::size_t n, char *out,
                         Encoding encoding) noexcept {
    return encode_scalar(in, n, out, encoding);
}
std::size_t decode_ssse3(const unsigned char *in, std::size_t n, char *out, bool drop_cr) noexcept {
    return decode_scalar(in, n, out, drop_cr);
}
std::size_t decode_avx2(const unsigned char *in, std::size_t n, char *out, bool drop_cr) noexcept {
    return decode_scalar(in, n, out, drop_cr);
}
std::size_t encode_avx512(const unsigned char *in, std::size_t n, char *out,
                          Encoding encoding) noexcept {
    return encode_scalar(in, n, out, encoding);
}
std::size_t decode_avx512(const unsigned char *in, std::size_t n, char *out,
                          bool drop_cr) noexcept {
    return decode_scalar(in, n, out, drop_cr);
}

} // namespace tolv::url
#endif
