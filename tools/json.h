// SPDX-License-Identifier: Apache-2.0
// The small JSON writer of the reports: strings escaped, arrays of strings.
#ifndef TOLVANEX_TOOL_JSON_H
#define TOLVANEX_TOOL_JSON_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A JSON string of `text`'s bytes; control characters as \u00XX.
inline std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

// Appends `sep` (unless `out` is still empty) and `text`.
inline void join_to(std::string &out, std::string_view sep, std::string_view text) {
    if (!out.empty()) out += sep;
    out += text;
}

// "FILE:LINE", or FILE when no line is known.
inline std::string file_line(const std::string &file, int line) {
    std::string out = file;
    if (line > 0) {
        out += ':';
        out += std::to_string(line);
    }
    return out;
}

inline std::string json_strings(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &item : items)
        join_to(out, ",", json_quote(item));
    return "[" + out + "]";
}

} // namespace cli

#endif
