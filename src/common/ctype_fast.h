// SPDX-License-Identifier: Apache-2.0
// Character classes of the current locale at the cost of one table lookup.
// Snapshot once per call: the library never changes the locale itself.
#ifndef TOLV_COMMON_CTYPE_FAST_H
#define TOLV_COMMON_CTYPE_FAST_H

#include <ctype.h>

namespace tolv {

class LocaleClasses {
  public:
#ifdef __GLIBC__
    LocaleClasses() noexcept : table_(*__ctype_b_loc()), lower_(*__ctype_tolower_loc()) {}
    bool alnum(unsigned char c) const noexcept {
        return (table_[c] & _ISalnum) != 0;
    }
    bool alpha(unsigned char c) const noexcept {
        return (table_[c] & _ISalpha) != 0;
    }
    bool digit(unsigned char c) const noexcept {
        return (table_[c] & _ISdigit) != 0;
    }
    bool space(unsigned char c) const noexcept {
        return (table_[c] & _ISspace) != 0;
    }
    int lower(unsigned char c) const noexcept {
        return lower_[c];
    }

  private:
    const unsigned short *table_;
    const int *lower_;
#else
    bool alnum(unsigned char c) const noexcept {
        return ::isalnum(c) != 0;
    }
    bool alpha(unsigned char c) const noexcept {
        return ::isalpha(c) != 0;
    }
    bool digit(unsigned char c) const noexcept {
        return ::isdigit(c) != 0;
    }
    bool space(unsigned char c) const noexcept {
        return ::isspace(c) != 0;
    }
    int lower(unsigned char c) const noexcept {
        return ::tolower(c);
    }
#endif
};

} // namespace tolv

#endif
