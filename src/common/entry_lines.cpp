// SPDX-License-Identifier: Apache-2.0
// The thread's collector of entry lines; see entry_lines.h.
#include "common/entry_lines.h"

#include <climits>
#include <cstdlib>

namespace tolv {

namespace {

// One pointer per thread, so loads running side by side never mix their lines.
thread_local EntryLines *current __attribute__((tls_model("initial-exec"))) = nullptr;

} // namespace

EntryLines::~EntryLines() {
    std::free(lines);
}

// The block and its capacity stay for reuse; clearing `failed` lets a second pass succeed after a
// first that ran out of memory.
void EntryLines::restart() noexcept {
    count = 0;
    failed = false;
}

// Capacity grows 8, 16, 32 and so on. After one failure later lines are ignored, so a list with
// gaps is never handed out.
void EntryLines::note(long line) noexcept {
    if (failed) return;
    if (count == capacity) {
        const std::size_t grown = capacity < 8 ? 8 : capacity * 2;
        if (grown > SIZE_MAX / sizeof(int)) {
            failed = true;
            return;
        }
        int *more = static_cast<int *>(std::realloc(lines, grown * sizeof(int)));
        if (more == nullptr) {
            failed = true;
            return;
        }
        lines = more;
        capacity = grown;
    }
    // A line that is unknown or does not fit an int still takes a slot, as 0, so index i stays the
    // i-th entry.
    lines[count++] = line > 0 && line < INT_MAX ? static_cast<int>(line) : 0;
}

int *EntryLines::release(std::size_t &count_out) noexcept {
    if (failed || count == 0) {
        count_out = 0;
        return nullptr;
    }
    int *out = lines;
    count_out = count;
    // Ownership has moved to the caller; without this the destructor would free the block a second
    // time.
    lines = nullptr;
    count = capacity = 0;
    return out;
}

EntryLines *listening_entry_lines() noexcept {
    return current;
}

CollectingEntryLines::CollectingEntryLines(EntryLines &lines) noexcept : previous_(current) {
    current = &lines;
}

CollectingEntryLines::~CollectingEntryLines() {
    current = previous_;
}

} // namespace tolv
