// SPDX-License-Identifier: Apache-2.0
// The growing malloc'd text; see text_builder.h.
#include "common/text_builder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolv {

// Text grows in one malloc'd block: every append passes through here, and the first failure
// sticks, so calls can be chained and checked once at release(). Capacity counts the closing NUL;
// capping the need at SIZE_MAX / 2 keeps the doubling from wrapping.
bool TextBuilder::reserve(std::size_t more) noexcept {
    if (failed_) return false;
    if (more > SIZE_MAX / 2 - size_ - 1) {
        failed_ = true;
        return false;
    }
    const std::size_t needed = size_ + more + 1;
    if (needed <= capacity_) return true;
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity < needed)
        capacity *= 2;
    // On failure text_ still owns the old block; on success realloc has consumed it, so text_ must
    // let go without freeing.
    char *grown = static_cast<char *>(std::realloc(text_.get(), capacity));
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    (void)text_.release();
    text_.reset(grown);
    capacity_ = capacity;
    return true;
}

TextBuilder &TextBuilder::add(std::string_view piece) noexcept {
    if (!reserve(piece.size())) return *this;
    if (!piece.empty()) std::memcpy(text_.get() + size_, piece.data(), piece.size());
    size_ += piece.size();
    text_.get()[size_] = '\0';
    return *this;
}

TextBuilder &TextBuilder::add_int(long value) noexcept {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%ld", value);
    return add(std::string_view(digits, n > 0 ? static_cast<std::size_t>(n) : 0));
}

TextBuilder &TextBuilder::add_escaped(std::string_view piece) noexcept {
    std::size_t start = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        // Unsigned, so bytes from 0x80 up pass unchanged; for a, newline, b the pieces added are
        // a, \x0a and b.
        const auto byte = static_cast<unsigned char>(piece[i]);
        if (byte >= 0x20 && byte != 0x7f && byte != '\\') continue;
        add(std::string_view(piece.data() + start, i - start));
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02x", byte);
        add(std::string_view(code, 4));
        start = i + 1;
    }
    return add(std::string_view(piece.data() + start, piece.size() - start));
}

char *TextBuilder::release() noexcept {
    if (failed_) return nullptr;
    // With nothing added this allocates an empty string, keeping null for failure.
    if (text_ == nullptr && !reserve(0)) return nullptr;
    if (size_ == 0) text_.get()[0] = '\0';
    // Zero capacity makes a later add allocate afresh.
    capacity_ = size_ = 0;
    return text_.release();
}

} // namespace tolv
