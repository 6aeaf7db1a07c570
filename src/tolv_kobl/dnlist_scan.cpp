// SPDX-License-Identifier: Apache-2.0
// The search of one DN-list file for a distinguished name: a quiet path
// built on memchr and memmem, a reporting path for the host's hook, and the
// reading of a file in pieces that both run on.
#include "tolv_kobl/dnlist_scan.h"

#include "tolv_kobl/kobl_internal.h"
#include "common/views.h"
#include "url/url_paths.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tolv {
namespace {

inline bool is_line_end(char c) noexcept {
    return c == '\r' || c == '\n';
}

// Length of the common prefix of a and b, at most n bytes, a word at a time.
std::size_t common_prefix(const char *a, const char *b, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
#else
            break;
#endif
        }
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The first CR or LF at or after a position, for positions that never go
// back. Remembers the next LF and the next CR before it, so every byte is
// searched at most once for each, and no search runs past the line at hand.
class LineEnds {
  public:
    explicit LineEnds(std::string_view file) noexcept : data_(file.data()), size_(file.size()) {}

    // The position of the line end, or the file's size when there is none.
    std::size_t find(std::size_t from) noexcept {
        if (!known_ || lf_ < from) {
            lf_ = search(from, '\n', size_);
            cr_ = search(from, '\r', lf_);
            known_ = true;
        } else if (cr_ < from) {
            cr_ = search(from, '\r', lf_);
        }
        return cr_;
    }

  private:
    std::size_t search(std::size_t from, char c, std::size_t end) const noexcept {
        if (from >= end) return end;
        const void *hit = std::memchr(data_ + from, c, end - from);
        return hit != nullptr ? static_cast<std::size_t>(static_cast<const char *>(hit) - data_)
                              : end;
    }

    const char *data_;
    std::size_t size_;
    std::size_t lf_ = 0; // the next LF, or size_
    std::size_t cr_ = 0; // the next CR before lf_, or lf_
    bool known_ = false;
};

#if defined(__x86_64__) && defined(__GNUC__)
#define TOLV_DNLIST_AVX2 1

// Tests 32 positions at a time for the name's first byte and its last two
// bytes, and compares in full only the positions that pass all three. From
// `from` on while a whole vector of positions fits; moves `from` to where it
// stopped when nothing was found.
__attribute__((target("avx2"))) const char *find_name_avx2(std::string_view hay, std::size_t &from,
                                                           std::string_view needle) noexcept {
    const std::size_t n = needle.size();
    const char *data = hay.data();
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i before_last = _mm256_set1_epi8(needle[n - 2]);
    const __m256i last = _mm256_set1_epi8(needle[n - 1]);
    std::size_t i = from;
    for (; i + n + 31 <= hay.size(); i += 32) {
        const __m256i starts = _mm256_cmpeq_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i)), first);
        const __m256i ends = _mm256_and_si256(
            _mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + n - 2)),
                before_last),
            _mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + n - 1)), last));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(starts, ends)));
        while (mask != 0) {
            const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(data + i + k + 1, needle.data() + 1, n - 3) == 0) return data + i + k;
            mask &= mask - 1;
        }
    }
    from = i;
    return nullptr;
}

// Asked on first use and kept: the compiler's own processor check would bring
// a constructor that questions the processor in every process that loads the
// library, which a virtual machine makes dear. Racing first calls store the
// same answer.
std::atomic<int> avx2_known{-1};

bool have_avx2() noexcept {
    int known = avx2_known.load(std::memory_order_relaxed);
    if (known < 0) {
        known = tolv::url::path_supported(tolv::url::Path::avx2) ? 1 : 0;
        avx2_known.store(known, std::memory_order_relaxed);
    }
    return known != 0;
}
#endif

// The first occurrence of `needle` in `hay` at or after `from`, exactly as
// memmem finds it, or null. Where the processor has AVX2, a filter on three
// bytes of the name runs at memory speed over lines that share a long prefix
// with it, as the lines of a DN list do; memmem does the rest.
const char *find_name(std::string_view hay, std::size_t from, std::string_view needle) noexcept {
    const std::size_t n = needle.size();
#ifdef TOLV_DNLIST_AVX2
    if (n >= 3 && have_avx2()) {
        if (const char *hit = find_name_avx2(hay, from, needle)) return hit;
    }
#endif
    if (n > hay.size() - from) return nullptr;
    return static_cast<const char *>(
        memmem(hay.data() + from, hay.size() - from, needle.data(), n));
}

inline std::size_t past_line_ends(std::string_view file, std::size_t p) noexcept {
    while (p < file.size() && is_line_end(file[p]))
        ++p;
    return p;
}

// The walk's algorithm, one position after the other, with a report at each
// position and after each comparison.
bool holds_reporting(std::string_view file, std::string_view dn, const char *path,
                     std::size_t base) noexcept {
    const std::size_t size = file.size();
    const std::size_t n = dn.size();
    LineEnds ends(file);
    std::size_t p = 0;
    while (n <= size - p) {
        TOLV_REPORT("recurse4dnlists at %ld in %s", static_cast<long>(base + p), path);
        const std::size_t m = common_prefix(file.data() + p, dn.data(), n);
        // The report keeps its int format; positions past 2 GiB wrap there.
        TOLV_REPORT("recurse4dnlists at %d %d %d %d", static_cast<int>(base + p),
                    static_cast<int>(m), static_cast<int>(n), static_cast<int>(base + size));
        if (m == n && (p + n == size || is_line_end(file[p + n]))) return true;
        const std::size_t end = ends.find(p + m);
        if (end == size) return false;
        p = past_line_ends(file, end + 1);
    }
    return false;
}

// The same answer without reports: a name free of line ends is held exactly
// when it stands at a line start and before a line end, which memmem finds.
bool holds_quiet(std::string_view file, std::string_view dn) noexcept {
    const std::size_t size = file.size();
    const std::size_t n = dn.size();
    const char *data = file.data();
    std::size_t from = 0;
    while (n <= size - from) {
        const char *hit = find_name(file, from, dn);
        if (hit == nullptr) return false;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char *>(hit) - data);
        const bool starts_line = at == 0 || is_line_end(data[at - 1]);
        const bool ends_line = at + n == size || is_line_end(data[at + n]);
        if (starts_line && ends_line) return true;
        from = at + 1;
    }
    return false;
}

// The position just past the last line end of `bytes`, or 0 when it has none.
std::size_t past_last_line_end(std::string_view bytes) noexcept {
    const void *lf = ::memrchr(bytes.data(), '\n', bytes.size());
    const std::size_t from =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char *>(lf) - bytes.data()) + 1
                      : 0;
    const void *cr = ::memrchr(bytes.data() + from, '\r', bytes.size() - from);
    if (cr != nullptr)
        return static_cast<std::size_t>(static_cast<const char *>(cr) - bytes.data()) + 1;
    return from;
}

// The position of the first line end of `bytes`, or npos.
std::size_t first_line_end(std::string_view bytes) noexcept {
    const void *lf = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t limit =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char *>(lf) - bytes.data())
                      : bytes.size();
    const void *cr = std::memchr(bytes.data(), '\r', limit);
    if (cr != nullptr)
        return static_cast<std::size_t>(static_cast<const char *>(cr) - bytes.data());
    return lf != nullptr ? limit : std::string_view::npos;
}

// Fills `into` as far as the file goes: the count read, 0 at its end, -1
// when a read fails. Whole pieces keep the scans few, and a file that fits
// one piece is searched in one go.
ssize_t read_piece(int fd, char *into, std::size_t room) noexcept {
    std::size_t got = 0;
    while (got < room) {
        const ssize_t n = ::read(fd, into + got, room - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

bool dnlist_holds(std::string_view file, std::string_view dn, const char *path_for_reports,
                  std::size_t base) noexcept {
    // A name holding a line end would match across lines, one holding NUL
    // only a prefix of itself.
    if (dn.empty() || dn.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    if (TOLVerrorLogFunc != nullptr) return holds_reporting(file, dn, path_for_reports, base);
    return holds_quiet(file, dn);
}

// The buffer holds, from its start, `kept` bytes of a line not yet ended
// (never more than a line of the name's length); each read appends to them,
// the whole lines are searched, and the partial last one is moved to the
// front. A line that outgrows the name is passed over up to its end.
ScanResult dnlist_file_holds(int fd, std::string_view dn, const char *path_for_reports,
                             std::span<char> buffer, std::size_t expected) noexcept {
    if (dn.empty() || buffer.size() < dnlist_min_buffer(dn.size())) return ScanResult::absent;
    char *data = buffer.data();
    std::size_t kept = 0;      // bytes carried over at the front
    std::size_t base = 0;      // the file position of data[0]
    bool passing_over = false; // inside a line longer than the name
    std::size_t total = 0;     // bytes read so far
    for (;;) {
        const std::size_t left = expected - total;
        const std::size_t room = std::min(buffer.size() - kept, left);
        const ssize_t got = read_piece(fd, data + kept, room);
        if (got < 0) return ScanResult::read_failed;
        total += static_cast<std::size_t>(got);
        const std::size_t length = kept + static_cast<std::size_t>(got);
        // A piece that did not fill its room, or the expected size read, ends
        // the file.
        const bool at_end = static_cast<std::size_t>(got) < room || total == expected;
        std::string_view bytes(data, length);
        std::size_t start = 0;
        if (passing_over) {
            const std::size_t end = first_line_end(bytes);
            if (end == std::string_view::npos) {
                if (at_end) return ScanResult::absent;
                base += length;
                kept = 0;
                continue;
            }
            passing_over = false;
            start = end;
        }
        if (at_end) {
            // The end of the file ends its last line.
            return dnlist_holds(tolv::slice(bytes, start), dn, path_for_reports, base + start)
                       ? ScanResult::holds
                       : ScanResult::absent;
        }
        const std::size_t whole = start + past_last_line_end(tolv::slice(bytes, start));
        if (whole > start && dnlist_holds(tolv::slice(bytes, start, whole - start), dn,
                                          path_for_reports, base + start))
            return ScanResult::holds;
        const std::size_t rest = length - whole;
        base += whole;
        if (rest > dn.size()) {
            passing_over = true;
            base += rest;
            kept = 0;
        } else {
            std::memmove(data, data + whole, rest);
            kept = rest;
        }
    }
}

} // namespace tolv
