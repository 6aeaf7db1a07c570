// SPDX-License-Identifier: Apache-2.0
// The choice of the URL coders' path: the processor's features read once per
// process, the override that tests and benchmarks use, and the check that the
// locale's classes are ASCII's, on which the vector encoders rely.
#include "url/url_choice.h"

#include <atomic>
#include <clocale>
#include <ctype.h>
#include <locale.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tolv::url {
namespace {

#if defined(__x86_64__)
// The register state the operating system saves, from XGETBV.
unsigned long long saved_state() noexcept {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

bool cpu_supports(Path path) noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    if (path == Path::ssse3) return ssse3;
    const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
    if (!ssse3 || !osxsave || !avx) return false;
    const unsigned long long state = saved_state();
    if ((state & 0x6) != 0x6) return false; // XMM and YMM
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool avx2 = (b & (1u << 5)) != 0;
    if (path == Path::avx2) return avx2;
    // AVX-512 F, BW, VL, VBMI (byte permutes) and VBMI2 (byte compression),
    // with the opmask and upper ZMM state saved, and BMI2's bit deposit.
    const bool f = (b & (1u << 16)) != 0, bw = (b & (1u << 30)) != 0, vl = (b & (1u << 31)) != 0;
    const bool vbmi = (c & (1u << 1)) != 0, vbmi2 = (c & (1u << 6)) != 0;
    const bool bmi2 = (b & (1u << 8)) != 0;
    return avx2 && bmi2 && f && bw && vl && vbmi && vbmi2 && (state & 0xE6) == 0xE6;
}
#else
bool cpu_supports(Path path) noexcept {
    return path == Path::scalar;
}
#endif

Path best_path() noexcept {
    for (Path path : {Path::avx512, Path::avx2, Path::ssse3})
        if (cpu_supports(path)) return path;
    return Path::scalar;
}

constexpr bool ascii_alnum(unsigned c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

#ifdef __GLIBC__
struct AsciiAlnum {
    unsigned short bits[256];
    constexpr AsciiAlnum() : bits() {
        for (unsigned c = 0; c < 256; ++c)
            bits[c] = ascii_alnum(c) ? static_cast<unsigned short>(_ISalnum) : 0;
    }
};
constexpr AsciiAlnum kAsciiAlnum{};

// The C locale's table lives in the C library's static data for the whole
// process, so its address identifies it; any other table is compared.
std::atomic<const unsigned short *> c_locale_table{nullptr};

const unsigned short *c_table() noexcept {
    const unsigned short *table = c_locale_table.load(std::memory_order_relaxed);
    if (table == nullptr) {
        locale_t c = ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
        if (c == static_cast<locale_t>(0)) return nullptr;
        table = c->__ctype_b;
        ::freelocale(c);
        c_locale_table.store(table, std::memory_order_relaxed);
    }
    return table;
}
#endif

} // namespace

bool path_supported(Path path) noexcept {
    return path == Path::scalar || cpu_supports(path);
}

// Racing first calls compute the same value.
Path detail::choose_path() noexcept {
    int path = static_cast<int>(best_path());
    int unset = -1;
    if (!chosen_path.compare_exchange_strong(unset, path, std::memory_order_relaxed)) path = unset;
    return static_cast<Path>(path);
}

bool force_path(Path path) noexcept {
    if (!path_supported(path)) return false;
    detail::chosen_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

bool locale_classes_ascii() noexcept {
#ifdef __GLIBC__
    const unsigned short *table = *__ctype_b_loc();
    if (table == c_table()) return true;
    unsigned short differ = 0;
    for (unsigned c = 0; c < 256; ++c)
        differ |= static_cast<unsigned short>((table[c] & _ISalnum) ^ kAsciiAlnum.bits[c]);
    return differ == 0;
#else
    for (unsigned c = 0; c < 256; ++c)
        if ((::isalnum(static_cast<int>(c)) != 0) != ascii_alnum(c)) return false;
    return true;
#endif
}

} // namespace tolv::url
