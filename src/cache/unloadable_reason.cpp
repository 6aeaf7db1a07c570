// SPDX-License-Identifier: Apache-2.0
// Reasons for unloadable ACL files: lint run once on the file, its first
// error kept; see unloadable_reason.h.
#include "cache/unloadable_reason.h"

#include "tolvanex.h"

#include "common/text_builder.h"

#include <cstring>

namespace tolv {

namespace {

struct FirstError {
    TextBuilder *out;
    bool seen = false;
};

void keep_first_error(const TOLVlintFinding *f, void *arg) {
    auto *first = static_cast<FirstError *>(arg);
    if (first->seen || f->severity != TOLV_LINT_ERROR) return;
    first->seen = true;
    first->out->add_escaped(f->file);
    if (f->line > 0) first->out->add(":").add_int(f->line);
    // Lint writes its messages on one line already.
    first->out->add(": ").add(f->message);
}

} // namespace

char *unloadable_reason(const char *file, bool &lasting) noexcept {
    TextBuilder found;
    FirstError first{&found};
    const int worst = TOLVkoblAclLint(file, nullptr, 0, keep_first_error, &first);
    lasting = worst != -1;
    if (first.seen && worst != -1) return found.release();
    // Lint may find nothing when the load failed for want of resources, or
    // the file changed in between: the reason is then the bare fact.
    TextBuilder bare;
    bare.add_escaped(file).add(": cannot be loaded");
    return bare.release();
}

char *unexaminable_reason(const char *file, int err) noexcept {
    char text[128];
    const char *why = strerror_r(err, text, sizeof text);
    TextBuilder out;
    out.add_escaped(file).add(": cannot be examined: ").add(why);
    return out.release();
}

} // namespace tolv
