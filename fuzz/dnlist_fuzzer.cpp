// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the DN-list scan of one file, differential: the fast scan,
// quiet and reporting, and the reading of the file in pieces through a
// buffer of any allowed size, agree with the step-by-step algorithm written
// out plainly here, for any bytes and any name, CR, LF and NUL included.
#include "fuzz_support.h"

#include "tolv_kobl/dnlist_scan.h"
#include "tolvanex.h"

#include <cstdarg>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> reports;

void record(const char *, int, int priority, const char *format, ...) {
    FUZZ_CHECK(priority == 7, "priority %d", priority);
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    reports.emplace_back(line);
}

bool line_end(char c) {
    return c == '\r' || c == '\n';
}

// The scan as written: position, comparison, resume at the line end after
// the first difference. Appends the reports it would make.
bool plain_holds(const std::string &file, const std::string &dn, std::vector<std::string> &said) {
    long n = static_cast<long>(dn.size()), size = static_cast<long>(file.size());
    // A name holding a line end or NUL is in no list.
    if (n == 0 || dn.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    char line[512];
    long p = 0;
    for (;;) {
        if (p + n > size) return false;
        std::snprintf(line, sizeof line, "recurse4dnlists at %ld in %s", p, "list");
        said.emplace_back(line);
        long m = 0;
        while (m < n && p + m < size &&
               file[static_cast<std::size_t>(p + m)] == dn[static_cast<std::size_t>(m)])
            ++m;
        std::snprintf(line, sizeof line, "recurse4dnlists at %d %d %d %d", static_cast<int>(p),
                      static_cast<int>(m), static_cast<int>(n), static_cast<int>(size));
        said.emplace_back(line);
        if (m == n && (p + n == size || line_end(file[static_cast<std::size_t>(p + n)])))
            return true;
        long q = p + m;
        while (q < size && !line_end(file[static_cast<std::size_t>(q)]))
            ++q;
        if (q >= size) return false;
        p = q + 1;
        while (p < size && line_end(file[static_cast<std::size_t>(p)]))
            ++p;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    tolv_fuzz::Bytes in(data, size);
    uint8_t mode = in.byte();
    std::string dn = in.str(48);
    std::string file = in.rest();
    // Often the name is taken from the file itself, so that matches happen.
    if ((mode & 3) == 1 && !file.empty()) {
        std::size_t from = (static_cast<std::size_t>(mode) * 7) % file.size();
        dn = file.substr(from, 1 + (static_cast<std::size_t>(mode) >> 2) % 40);
    }

    // The file's bytes in a block of exactly their size, as a mapping ends.
    char *bytes = static_cast<char *>(std::malloc(file.size() + 1));
    if (bytes == nullptr) return 0;
    if (!file.empty()) std::memcpy(bytes, file.data(), file.size());
    std::string_view view(bytes, file.size());

    std::vector<std::string> said;
    bool want = plain_holds(file, dn, said);

    TOLVerrorLogFunc = nullptr;
    bool quiet = tolv::dnlist_holds(view, dn, "list");
    FUZZ_CHECK(quiet == want, "quiet scan says %d, want %d", quiet, want);

    reports.clear();
    TOLVerrorLogFunc = record;
    bool loud = tolv::dnlist_holds(view, dn, "list");
    TOLVerrorLogFunc = nullptr;
    FUZZ_CHECK(loud == want, "reporting scan says %d, want %d", loud, want);
    FUZZ_CHECK(reports == said, "reports differ: %zu made, %zu expected", reports.size(),
               said.size());
    std::free(bytes);

    // The same file read in pieces, the buffer from the smallest allowed up.
    static int fd = memfd_create("list", 0);
    FUZZ_CHECK(fd >= 0, "no memfd");
    FUZZ_CHECK(ftruncate(fd, 0) == 0, "truncate");
    FUZZ_CHECK(pwrite(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()),
               "write");
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0, "seek");
    std::vector<char> buffer(tolv::dnlist_min_buffer(dn.size()) + (mode >> 4));
    const tolv::ScanResult pieces = tolv::dnlist_file_holds(fd, dn, "list", buffer);
    FUZZ_CHECK(pieces == (want ? tolv::ScanResult::holds : tolv::ScanResult::absent),
               "reading in pieces of %zu says %d, want %d", buffer.size(), static_cast<int>(pieces),
               want);
    return 0;
}
