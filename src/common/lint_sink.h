// SPDX-License-Identifier: Apache-2.0
// Where the ACL readers tell a lint call what they refuse, drop or read as
// matching nobody. Outside a lint call on the same thread every hook is one
// test of a thread-local pointer, and the readers' results never change.
#ifndef TOLV_COMMON_LINT_SINK_H
#define TOLV_COMMON_LINT_SINK_H

#include "tolvanex.h"

#include <libxml/tree.h>

namespace tolv::lint {

// What a lint call listens with: where its findings go, and how it checks
// that a DN list exists (null: not checked).
struct Sink {
    const char *file;
    TOLVlintFunc func;
    void *arg;
    int worst;
    void (*dn_list)(Sink &sink, const xmlNode *node, const char *auri);
    const void *context;
    bool entries; // a note for each entry read
    int entries_read;
    bool incomplete; // memory ran out for a check, so findings may be missing
    char label[128];
};

// The sink of the lint call running on this thread, or null.
Sink *active() noexcept;

// Makes `sink` this thread's for as long as the guard lives.
class Listening {
  public:
    explicit Listening(Sink &sink) noexcept;
    ~Listening();
    Listening(const Listening &) = delete;
    Listening &operator=(const Listening &) = delete;

  private:
    Sink *previous_;
};

// Delivers one finding at `node`'s line (0 for a null node).
void report(Sink &sink, const xmlNode *node, int severity, const char *code, const char *format,
            ...) TOLV_PRINTF_LIKE(5, 6);

// A typed value the reader has set: `auri` is what it became, null when the
// value name is unknown. Reports what the encoding made of the value.
void value_read(Sink &sink, const xmlNode *node, const char *type, const char *name,
                const char *value, const char *auri);

// An entry was read from `node` (its element, or its first rule).
void entry_read(Sink &sink, const xmlNode *node);

// The same at a line given by number.
void report_at(Sink &sink, int line, int severity, const char *code, const char *format, ...)
    TOLV_PRINTF_LIKE(5, 6);

// Whether TOLVkoblCredNew knows `type`, asked without allocating, so that a
// reader tells an unknown type from memory running out.
bool is_credential_type(const char *type) noexcept;

// "<name>" for an element, else what kind of node it is ("a comment"); valid
// until the next call during the same lint call.
const char *node_label(const xmlNode *node) noexcept;

} // namespace tolv::lint

// Reports only while a lint call listens on this thread; the arguments are
// not evaluated otherwise.
#define TOLV_LINT(node, severity, code, ...)                                                       \
    do {                                                                                           \
        if (::tolv::lint::Sink *tolv_sink_ = ::tolv::lint::active())                               \
            ::tolv::lint::report(*tolv_sink_, node, severity, code, __VA_ARGS__);                  \
    } while (0)

#endif
