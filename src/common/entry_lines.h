// SPDX-License-Identifier: Apache-2.0
// Where the ACL readers tell a listening loader the line each entry begins
// on, so that a cached ACL can name its entries' lines without a second
// parse. Outside a listening load every hook is one thread-local test.
#ifndef TOLV_COMMON_ENTRY_LINES_H
#define TOLV_COMMON_ENTRY_LINES_H

#include <cstddef>

namespace tolv {

// The lines of one ACL's entries, in the ACL's order; malloc'd.
struct EntryLines {
    int *lines = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    bool failed = false; // memory ran out: the lines are unknown

    EntryLines() noexcept = default;
    EntryLines(const EntryLines &) = delete;
    EntryLines &operator=(const EntryLines &) = delete;
    ~EntryLines();

    // Forgets what was noted: a reader starts the document again.
    void restart() noexcept;
    void note(long line) noexcept;
    // The lines, now the caller's to free; null when none or unknown.
    int *release(std::size_t &count_out) noexcept;
};

// The collector of the load running on this thread, or null.
EntryLines *listening_entry_lines() noexcept;

// Makes `lines` this thread's collector for as long as the guard lives.
class CollectingEntryLines {
  public:
    explicit CollectingEntryLines(EntryLines &lines) noexcept;
    ~CollectingEntryLines();
    CollectingEntryLines(const CollectingEntryLines &) = delete;
    CollectingEntryLines &operator=(const CollectingEntryLines &) = delete;

  private:
    EntryLines *previous_;
};

} // namespace tolv

#endif
