// SPDX-License-Identifier: Apache-2.0
// The lint sink: the thread's listening call, finding delivery, and the checks
// of a typed value that both readers share.
#include "common/lint_sink.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tolv::lint {

namespace {

// Initial-exec: one pointer of static TLS, reached without __tls_get_addr,
// so the library needs nothing from the dynamic loader for it.
thread_local Sink *current __attribute__((tls_model("initial-exec"))) = nullptr;

} // namespace

Sink *active() noexcept {
    return current;
}

// Guards nest: each keeps the sink it displaced and puts it back, so they must end in reverse
// order of their creation, on the thread that made them.
Listening::Listening(Sink &sink) noexcept : previous_(current) {
    current = &sink;
}

Listening::~Listening() {
    current = previous_;
}

namespace {

// Every finding passes through here. The callback gets pointers into this frame and the sink's own
// `file`, so the message text is gone once it returns and must be copied to be kept.
void deliver(Sink &sink, int line, int severity, const char *code, const char *format, va_list ap) {
    char raw[512];
    // Longer text is cut at 511 bytes plus the terminator.
    std::vsnprintf(raw, sizeof raw, format, ap);
    // Names and values come from the document: control bytes are shown
    // escaped, so a finding stays one line of text.
    char message[4 * sizeof raw];
    // An escape takes four characters, so 511 control bytes become 2044, which with the terminator
    // still fits the 2048 of `message`; the loop therefore needs no bounds check.
    std::size_t out = 0;
    for (const char *c = raw; *c != '\0'; ++c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the `< 0x20`
        // test; unsigned keeps it as it is.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7f)
            out += static_cast<std::size_t>(
                std::snprintf(message + out, sizeof message - out, "\\x%02X", byte));
        else
            message[out++] = *c;
    }
    message[out] = '\0';
    const TOLVlintFinding finding{sink.file, line > 0 ? line : 0, severity, code, message};
    // Severities compare as numbers, the larger being the worse. `worst` is raised before the
    // call, so the callback already sees it updated.
    if (severity > sink.worst) sink.worst = severity;
    sink.func(&finding, sink.arg);
}

} // namespace

void report(Sink &sink, const xmlNode *node, int severity, const char *code, const char *format,
            ...) {
    // libxml2 gives a long, and -1 when it knows no line; whatever is not a positive int becomes
    // 0.
    const long line = node != nullptr ? xmlGetLineNo(node) : 0;
    va_list ap;
    va_start(ap, format);
    deliver(sink, line > 0 && line < INT_MAX ? static_cast<int>(line) : 0, severity, code, format,
            ap);
    va_end(ap);
}

void entry_read(Sink &sink, const xmlNode *node) {
    // Counted even when notes are off, so the first entry is number 1 and the total holds either
    // way.
    ++sink.entries_read;
    if (sink.entries)
        report(sink, node, TOLV_LINT_NOTE, "entry", "entry %d begins here", sink.entries_read);
}

void report_at(Sink &sink, int line, int severity, const char *code, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    deliver(sink, line, severity, code, format, ap);
    va_end(ap);
}

// The text lives in the sink's `label`, so one report cannot use two element labels: the second
// overwrites the first. Names too long for the 128 bytes are cut, losing the closing ">".
const char *node_label(const xmlNode *node) noexcept {
    Sink *sink = current;
    switch (node->type) {
    case XML_ELEMENT_NODE:
        if (sink == nullptr) return "an element";
        std::snprintf(sink->label, sizeof sink->label, "<%s>",
                      node->name != nullptr ? reinterpret_cast<const char *>(node->name) : "");
        return sink->label;
    case XML_TEXT_NODE:
        return "text";
    case XML_CDATA_SECTION_NODE:
        return "a CDATA section";
    case XML_COMMENT_NODE:
        return "a comment";
    case XML_PI_NODE:
        return "a processing instruction";
    case XML_ENTITY_REF_NODE:
        return "an entity reference";
    default:
        return "a node";
    }
}

// Exact, case-sensitive match. The list has to stay in step with the types TOLVkoblCredNew
// accepts, or a reader would mistake an unknown type for lack of memory.
bool is_credential_type(const char *type) noexcept {
    static constexpr const char *kTypes[] = {"person", "voms",     "dn-list",  "dns",
                                             "level",  "any-user", "auth-user"};
    if (type == nullptr) return false;
    for (const char *known : kTypes)
        if (std::strcmp(type, known) == 0) return true;
    return false;
}

// `name` must not be null, as it goes straight to strcmp. An unknown name ends the checks, since
// there is no encoded form to judge.
void value_read(Sink &sink, const xmlNode *node, const char *type, const char *name,
                const char *value, const char *auri) {
    if (auri == nullptr) {
        report(sink, node, TOLV_LINT_WARNING, "unknown-value-name",
               "unknown value name '%s' in a '%s' credential: it matches nobody, so its entry "
               "never applies",
               name, type);
        return;
    }
    if (value == nullptr) return;
    if (std::strcmp(name, "hostname") == 0 && std::strchr(value, '*') != nullptr)
        report(sink, node, TOLV_LINT_WARNING, "hostname-pattern",
               "'*' in hostname '%s' is encoded as %%2A and never matches as a pattern; the "
               "<cred><auri>dns:...</auri></cred> form keeps patterns",
               value);
    if (std::strcmp(name, "url") == 0) {
        if (std::strchr(value, ':') != nullptr)
            report(sink, node, TOLV_LINT_WARNING, "url-encoded",
                   "the ':' of url '%s' is encoded as %%3A, so it never names the DN list; the "
                   "<cred><auri>...</auri></cred> form keeps it",
                   value);
        else if (sink.dn_list != nullptr)
            sink.dn_list(sink, node, auri);
    }
}

} // namespace tolv::lint
