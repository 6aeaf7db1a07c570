// SPDX-License-Identifier: Apache-2.0
// The URL coders' processor paths: the byte-at-a-time coders every machine
// runs, the vector kernels for x86-64 processors that have the instructions,
// and the choice between them, made once per process.
#ifndef TOLV_URL_URL_PATHS_H
#define TOLV_URL_URL_PATHS_H

#include <cstddef>

namespace tolv::url {

enum class Path { scalar, ssse3, avx2, avx512 };

// What the encoders keep as it is: letters and digits as the locale classes
// them, "-._", and with `mild` also "/=@" and the blank (written "+").
enum class Encoding { full, mild };

// The exact coders: the reference of every vector path, and what runs when
// the processor has none or the locale classes bytes unlike ASCII. Same
// contracts as url_encode_into and url_decode_into.
std::size_t encode_scalar(const unsigned char *in, std::size_t n, char *out,
                          Encoding encoding) noexcept;
std::size_t decode_scalar(const unsigned char *in, std::size_t n, char *out, bool drop_cr) noexcept;

// Decodes from in[i] on, where no escape begins before i, until at least
// `stop` (an escape begun before it is finished), with `n` bytes of text at
// `in`; writes at *w and advances it. Returns where it stopped. The vector
// decoders hand it the blocks they cannot decide alone.
std::size_t decode_exact_run(const unsigned char *in, std::size_t i, std::size_t stop,
                             std::size_t n, char **w, bool drop_cr) noexcept;

// The vector kernels, each with the contract of its scalar coder. The
// encoders hold only for a locale whose classes agree with ASCII's. The AVX2
// path encodes with the SSSE3 kernel: a form of it with 32-byte blocks did
// not beat it.
std::size_t encode_ssse3(const unsigned char *in, std::size_t n, char *out,
                         Encoding encoding) noexcept;
std::size_t decode_ssse3(const unsigned char *in, std::size_t n, char *out, bool drop_cr) noexcept;
std::size_t decode_avx2(const unsigned char *in, std::size_t n, char *out, bool drop_cr) noexcept;
std::size_t encode_avx512(const unsigned char *in, std::size_t n, char *out,
                          Encoding encoding) noexcept;
std::size_t decode_avx512(const unsigned char *in, std::size_t n, char *out, bool drop_cr) noexcept;

// Whether this processor (and its operating system) can run `path`.
bool path_supported(Path path) noexcept;

// The path the coders take is read through url_choice.h.

// For tests and benchmarks: makes the coders take `path` from now on, when
// it is supported; returns whether it is.
bool force_path(Path path) noexcept;

// Whether the current locale classes every byte as alphanumeric exactly
// when ASCII does, so the vector encoders give the locale's result.
bool locale_classes_ascii() noexcept;

} // namespace tolv::url

#endif
