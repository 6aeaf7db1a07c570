// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: the default seed corpus, a byte reader that
// splits one input into structured values, the abort-on-mismatch check, and
// documents printed to and parsed from memory.
#ifndef TOLV_FUZZ_SUPPORT_H
#define TOLV_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <stdlib.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

// Started with no corpus directory, a target runs on its committed seeds, so
// "./x_fuzzer" alone is a meaningful run. New inputs go to a scratch directory
// named first, since libFuzzer writes into its first corpus directory and the
// committed seeds must stay as they are.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    for (int i = 1; i < *argc; ++i)
        if ((*argv)[i][0] != '-') return 0;
    static char corpus[] = TOLV_FUZZ_CORPUS;
    static char scratch[4096];
    const char *tmp = std::getenv("TMPDIR");
    std::snprintf(scratch, sizeof scratch, "%s/tolv_fuzz_XXXXXX", tmp != nullptr ? tmp : P_tmpdir);
    if (mkdtemp(scratch) == nullptr) return 0;
    std::fprintf(stderr, "seeds from %s, new inputs to %s\n", corpus, scratch);
    static char **args = nullptr;
    args = static_cast<char **>(std::calloc(static_cast<std::size_t>(*argc) + 3, sizeof(char *)));
    if (args == nullptr) return 0;
    for (int i = 0; i < *argc; ++i)
        args[i] = (*argv)[i];
    args[*argc] = scratch;
    args[*argc + 1] = corpus;
    *argc += 2;
    *argv = args;
    return 0;
}

// A finding: print what disagreed and abort, so libFuzzer saves the input.
#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed: %s\n", #cond);                                     \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace tolv_fuzz {

// Consumes the input from the front: small numbers and length-prefixed
// strings, then whatever is left. Runs dry with zeros and empty strings.
class Bytes {
  public:
    Bytes(const uint8_t *data, std::size_t size) : p_(data), n_(size) {}
    std::size_t left() const { return n_; }
    uint8_t byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    // A string of up to `max` bytes whose length comes from the input; zero
    // bytes are kept (callers that need C strings use cstr()).
    std::string str(std::size_t max = 64) {
        std::size_t len = byte() % (max + 1);
        if (len > n_) len = n_;
        std::string s(reinterpret_cast<const char *>(p_), len);
        p_ += len;
        n_ -= len;
        return s;
    }
    // As str(), with zero bytes changed so the text survives as a C string.
    std::string cstr(std::size_t max = 64) {
        std::string s = str(max);
        for (char &c : s)
            if (c == '\0') c = '\x01';
        return s;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char *>(p_), n_);
        p_ += n_;
        n_ = 0;
        return s;
    }

  private:
    const uint8_t *p_;
    std::size_t n_;
};

inline char *dup(const std::string &s) {
    char *copy = static_cast<char *>(std::malloc(s.size() + 1));
    if (copy == nullptr) std::abort();
    std::memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

inline std::string take(char *s) {
    std::string out = s != nullptr ? s : "";
    std::free(s);
    return out;
}

// Runs `print` on a memory stream and returns what it wrote.
template <typename Print> std::string print_to_string(Print print) {
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    if (f == nullptr) std::abort();
    print(f);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

inline xmlDoc *parse_xml(const std::string &text, bool no_blanks) {
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (no_blanks) options |= XML_PARSE_NOBLANKS;
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "input.xml", nullptr, options);
}

} // namespace tolv_fuzz

#endif
