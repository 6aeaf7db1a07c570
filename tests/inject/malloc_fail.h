// SPDX-License-Identifier: Apache-2.0
// Allocation-failure injection: the k-th allocation made inside a window
// fails (or, persistently, every one from the k-th on), and live blocks are
// counted so a test can tell a leak after a failed operation.
#ifndef TOLV_INJECT_MALLOC_FAIL_H
#define TOLV_INJECT_MALLOC_FAIL_H

namespace inject {

// Arms failure for the allocations made while a Window lives: 0 fails none.
void set_failure(long fail_at, bool persistent);
// Whether libxml2's own allocations count and fail too ("benign" failures:
// whatever libxml2 makes of them is allowed, the library's result is not).
// Off by default; libxml2's blocks are counted for leaks either way.
void set_xml_failures(bool on);
// Allocations counted in the last window, and how many of them were failed.
long window_allocations();
long failures_injected();
// Blocks handed out and not yet released, process-wide.
long live_blocks();

class Window {
  public:
    Window();
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;
};

} // namespace inject

#endif
