// SPDX-License-Identifier: Apache-2.0
// Fixtures shared by the unit tests: temporary trees and files (files.h),
// captured stream output, environment guards, parsed XML fixtures and child processes.
#ifndef TOLV_TEST_SUPPORT_H
#define TOLV_TEST_SUPPORT_H

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "support/files.h"

namespace tolv_test {

// Sets LC_CTYPE to a Latin-1 locale: the installed one, or one compiled into
// `dir` when the system has the sources but not the locale. Null when
// neither works.
const char *latin1_locale(const TempDir &dir);

// Runs `write` with a memory stream and returns what it wrote.
std::string capture(const std::function<void(std::FILE *)> &write);

// Sets (or, with nullopt, unsets) a variable for the guard's lifetime.
class EnvGuard {
  public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A document parsed from a string; null doc() when it is not well-formed.
class XmlDoc {
  public:
    explicit XmlDoc(const std::string &xml);
    ~XmlDoc();
    XmlDoc(const XmlDoc &) = delete;
    XmlDoc &operator=(const XmlDoc &) = delete;
    xmlDoc *doc() const { return doc_; }
    xmlNode *root() const;

  private:
    xmlDoc *doc_;
};

struct ChildResult {
    int exit_code = -1; // -1 when the child did not exit normally
    int signal = 0;
    std::string out;
};

// Runs `body` in a forked child with `input` on standard input and standard
// output captured; the child's exit code is what `body` returns.
ChildResult run_in_child(const std::function<int()> &body, const std::string &input = "");

// Collects the library's reports while it lives, checking that each carries
// priority 7 and names a source file of the ACL module or of the ACL files.
class HookGuard {
  public:
    HookGuard();
    ~HookGuard();
    HookGuard(const HookGuard &) = delete;
    HookGuard &operator=(const HookGuard &) = delete;
    std::vector<std::string> reports;

  private:
    static void collect(const char *file, int line, int priority, const char *format, ...);
    static HookGuard *active_;
};

// Hex dump "00 0E ..." of bytes, for readable byte comparisons.
std::string hex(const void *data, std::size_t n);

// Whether the test runs under valgrind, which makes it tens of times slower.
bool under_valgrind();

// `n` rounds of a randomised loop, fewer under valgrind (at least one), so a
// test keeps its time on a busy machine: memory errors show in few rounds,
// and the plain and sanitizer stages run them all.
int rounds(int n);

// The seconds a child's alarm allows before a wait is taken for a hang: a
// hang is for ever, so this is long enough for a busy machine and valgrind.
constexpr unsigned kHangSeconds = 60;

} // namespace tolv_test

#endif
