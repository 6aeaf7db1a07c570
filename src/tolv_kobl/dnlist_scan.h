// The search of one DN-list file's bytes for a distinguished name, line by
// line with CR and LF runs as line ends, on any buffer.
#ifndef TOLV_KOBL_DNLIST_SCAN_H
#define TOLV_KOBL_DNLIST_SCAN_H

#include <string_view>

namespace tolv {

// Whether `file` holds `dn` as the DN-list walk defines it: some line equals
// `dn` byte for byte (a name holding CR or LF may also match across lines,
// as the resumption after a failed comparison allows). An empty `dn` is held
// by nothing. With the host's hook set, every position examined and every
// comparison is reported, naming `path_for_reports`; without it nothing is
// formatted and the search jumps between candidates with memchr and memmem.
bool dnlist_holds(std::string_view file, std::string_view dn,
                  const char *path_for_reports) noexcept;

} // namespace tolv

#endif
