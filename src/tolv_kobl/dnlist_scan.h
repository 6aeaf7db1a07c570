// SPDX-License-Identifier: Apache-2.0
// The search of one DN-list file for a distinguished name, line by line with
// CR and LF runs as line ends: on a buffer, and on an open file read in
// pieces.
#ifndef TOLV_KOBL_DNLIST_SCAN_H
#define TOLV_KOBL_DNLIST_SCAN_H

#include <cstddef>
#include <span>
#include <string_view>

namespace tolv {

// Whether `file` holds `dn` as the DN-list walk defines it: some line equals
// `dn` byte for byte. An empty `dn`, and one holding CR, LF or NUL (which no
// line can equal), is held by nothing. With the host's hook set, every
// position examined and every comparison is reported, naming
// `path_for_reports`, positions counted from `base` (where `file` starts in
// the whole file); without it nothing is formatted and the search jumps
// between candidates with memchr and memmem.
bool dnlist_holds(std::string_view file, std::string_view dn, const char *path_for_reports,
                  std::size_t base = 0) noexcept;

enum class ScanResult { holds, absent, read_failed };

// The room a piece buffer needs for `dn`: a whole line of its length and the
// line ends around it, twice over.
constexpr std::size_t dnlist_min_buffer(std::size_t dn_size) noexcept {
    return 2 * (dn_size + 2);
}

// Reads the open file `fd` to its end through `buffer` (at least
// dnlist_min_buffer(dn.size()) bytes), a piece at a time, carrying the
// partial last line of a piece over to the next, and says whether a line
// equals `dn`. A file that shrinks or grows meanwhile is read as far as it
// goes; a line longer than `dn` is passed over without being kept. With
// `expected`, the size fstat gave, reading ends there, which spares a small
// file its second read.
ScanResult dnlist_file_holds(int fd, std::string_view dn, const char *path_for_reports,
                             std::span<char> buffer,
                             std::size_t expected = static_cast<std::size_t>(-1)) noexcept;

} // namespace tolv

#endif
