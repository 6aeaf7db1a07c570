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

inline std::string json_strings(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i != 0 ? "," : "") + json_quote(items[i]);
    return out + "]";
}

} // namespace cli

#endif
