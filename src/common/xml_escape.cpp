// SPDX-License-Identifier: Apache-2.0
// The five-character XML escaping shared by every writer of the library.
// Runs of ordinary bytes are written with one fwrite each.
#include "common/xml_escape.h"

#include <cstring>

namespace tolv {

static const char *escape_of(unsigned char c) noexcept {
    switch (c) {
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '"':
        return "&quot;";
    default:
        return nullptr;
    }
}

bool xml_escape_write(std::FILE *stream, const char *text) noexcept {
    const char *run = text;
    for (const char *p = text;; ++p) {
        const char *escape = *p == '\0' ? nullptr : escape_of(static_cast<unsigned char>(*p));
        if (escape == nullptr && *p != '\0') continue;
        if (p > run && std::fwrite(run, 1, static_cast<size_t>(p - run), stream) !=
                           static_cast<size_t>(p - run))
            return false;
        if (*p == '\0') return true;
        if (std::fputs(escape, stream) == EOF) return false;
        run = p + 1;
    }
}

} // namespace tolv
