// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the lint: for any file, an error is reported exactly when
// the loader refuses it, a loaded file has one entry note per entry read, and
// every finding is whole.
#include "fuzz_support.h"

#include "tolvanex.h"

#include <unistd.h>

#include <vector>

namespace {

// Writes each input to a scratch file, gives that same file to the lint and then to the loader,
// and compares what the two say. While the lint runs, its callback checks the form of each finding
// and tallies it in a struct on the caller's stack. The tallies are compared with the lint's
// result and the loaded ACL only after both calls have returned.
struct Heard {
    int errors = 0;
    int entries = 0;
    // Stays 0 when nothing is reported, so a lint without findings has to return 0.
    int worst = 0;
};

void hear(const TOLVlintFinding *f, void *arg) {
    auto *h = static_cast<Heard *>(arg);
    FUZZ_CHECK(f->file != nullptr && f->code != nullptr && f->message != nullptr,
               "finding with a null field");
    FUZZ_CHECK(f->severity >= TOLV_LINT_NOTE && f->severity <= TOLV_LINT_ERROR, "severity %d",
               f->severity);
    FUZZ_CHECK(f->line >= 0, "line %d", f->line);
    FUZZ_CHECK(std::strchr(f->message, '\n') == nullptr, "message of more than one line: %s",
               f->message);
    if (f->severity == TOLV_LINT_ERROR) ++h->errors;
    if (f->severity > h->worst) h->worst = f->severity;
    if (f->severity == TOLV_LINT_NOTE && std::strcmp(f->code, "entry") == 0) ++h->entries;
}

// One file, rewritten for every input and removed at exit.
struct Scratch {
    std::string path;
    Scratch() {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr ? tmp : P_tmpdir) + "/tolv_lint_XXXXXX";
        // mkstemp replaces the X's in place, so path names a real file afterwards; the descriptor
        // is closed at once because each input reopens the file by name.
        int fd = mkstemp(path.data());
        if (fd >= 0) close(fd);
    }
    ~Scratch() { unlink(path.c_str()); }
};

const std::string &scratch_file() {
    static const Scratch scratch;
    return scratch.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    // The static makes the set-up run once per process, before the first input is handled.
    static const bool ready = [] {
        TOLVkoblInit();
        return true;
    }();
    (void)ready;
    if (size > 64 * 1024) return 0;
    const std::string &file = scratch_file();
    std::FILE *f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    Heard heard;
    const int worst = TOLVkoblAclLint(file.c_str(), nullptr, TOLV_LINT_ENTRIES, hear, &heard);
    TOLVkoblAcl *acl = TOLVkoblAclLoadFile(file.c_str());
    // A negative result is compared with nothing, though the file may still have loaded.
    if (worst >= 0) {
        FUZZ_CHECK(worst == heard.worst, "result %d, worst finding %d", worst, heard.worst);
        FUZZ_CHECK((acl == nullptr) == (heard.errors > 0),
                   "the loader %s the file, the lint found %d errors",
                   acl == nullptr ? "refuses" : "accepts", heard.errors);
    }
    if (acl != nullptr && worst >= 0) {
        int entries = 0;
        for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next)
            ++entries;
        FUZZ_CHECK(entries == heard.entries, "%d entries read, %d noted", entries, heard.entries);
    }
    TOLVkoblAclFree(acl);
    return 0;
}
