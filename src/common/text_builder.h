// SPDX-License-Identifier: Apache-2.0
// A malloc'd text grown piece by piece, for the messages handed to callers:
// running out of memory is remembered, never thrown, and the result is null.
#ifndef TOLV_COMMON_TEXT_BUILDER_H
#define TOLV_COMMON_TEXT_BUILDER_H

#include "common/cmem.h"

#include <cstddef>
#include <string_view>

namespace tolv {

class TextBuilder {
  public:
    TextBuilder() noexcept = default;
    TextBuilder(const TextBuilder &) = delete;
    TextBuilder &operator=(const TextBuilder &) = delete;

    TextBuilder &add(std::string_view piece) noexcept;
    TextBuilder &add_int(long value) noexcept;
    // Adds `piece` with control bytes, DEL and the backslash written as
    // "\xHH", so that text from files and certificates stays one line.
    TextBuilder &add_escaped(std::string_view piece) noexcept;

    // Marks the text as failed: release() gives null.
    void fail() noexcept { failed_ = true; }
    std::size_t size() const noexcept { return size_; }
    bool failed() const noexcept { return failed_; }
    std::string_view view() const noexcept { return {text_.get() ? text_.get() : "", size_}; }
    // The text, now the caller's; null when memory ran out on the way.
    char *release() noexcept;

  private:
    bool reserve(std::size_t more) noexcept;
    CString text_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool failed_ = false;
};

} // namespace tolv

#endif
