// SPDX-License-Identifier: Apache-2.0
// Distinguished names as servers hand them over (RFC 4514 / RFC 2253, the
// one-line form with spaces, the slash form) turned into the slash form that
// ACLs and DN lists hold. Whatever could make the slash form name somebody
// else (a "/" in a value, a control character) or cannot be read exactly is
// refused, so a host denies rather than guesses. A multi-valued RDN keeps
// its "+" between attributes, so that no two subjects of different structure
// give one string.
#include "tolvanex.h"

#include "common/cmem.h"
#include "common/ctype_fast.h"
#include "common/views.h"

#include <cstring>
#include <string_view>

namespace {

bool is_alpha(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A value byte the slash form can carry unambiguously: no "/" or "+" (either
// would start a further attribute), no "\" (the escaped slash form writes the
// bytes it cannot print as "\xHH"), no control character, no NUL.
bool fits_slash_value(unsigned char c) noexcept {
    return c >= 0x20 && c != 0x7f && c != '/' && c != '+' && c != '\\';
}

// The characters that may follow "\" besides a hex pair.
bool is_escapable(char c) noexcept {
    return c != '\0' && std::strchr(" \"#+,;<=>\\", c) != nullptr;
}

// Characters PrintableString allows.
bool is_printable_string_char(unsigned char c) noexcept {
    return is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
           (c != '\0' && std::strchr(" '()+,-./:=?", c) != nullptr);
}

bool is_utf8(const unsigned char *p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::size_t more;
        unsigned int cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += more + 1;
    }
    return true;
}

// The two comma-separated grammars differ only in their separators and in
// the order of attributes: RFC 2253 text is written most specific first,
// attributes of one RDN included, so all of them are turned round to reach
// the certificate's order; the one-line form is in that order already.
struct Syntax {
    std::string_view equals;    // "=" or " = "
    std::string_view rdn_sep;   // "," or ", "
    std::string_view multi_sep; // "+" or " + "
    bool reversed;
};

constexpr Syntax kRfc2253{"=", ",", "+", true};
constexpr Syntax kOneline{" = ", ", ", " + ", false};

// Reads one DN text, writing "<mark>type=value" per attribute into `out` in
// the order read, each attribute followed by a NUL so that the caller can
// turn the sequence round. The mark is "/" for an attribute that starts an
// RDN and "+" for one joined to the attribute read before it. Each attribute
// writes its mark, "=" and its NUL for at least two bytes of text ("=" and a
// separator), so `out` must hold twice the text's length plus three.
class Reader {
  public:
    Reader(std::string_view text, const Syntax &syntax, char *out) noexcept
        : s_(text), syntax_(syntax), out_(out) {}

    // The bytes written, or 0 when the text is refused.
    std::size_t read_all() noexcept {
        if (s_.empty()) return 0;
        char mark = '/';
        for (;;) {
            if (!attribute(mark)) return 0;
            if (pos_ == s_.size()) return used_;
            if (take(syntax_.rdn_sep))
                mark = '/';
            else if (take(syntax_.multi_sep))
                mark = '+';
            else
                return 0;
        }
    }

  private:
    bool take(std::string_view token) noexcept {
        if (tolv::slice(s_, pos_, token.size()) != token) return false;
        pos_ += token.size();
        return true;
    }
    bool at_end_of_value() const noexcept {
        std::string_view rest = tolv::slice(s_, pos_);
        return rest.empty() || rest.starts_with(syntax_.rdn_sep) ||
               rest.starts_with(syntax_.multi_sep);
    }
    void put(char c) noexcept { out_[used_++] = c; }
    bool put_value_byte(unsigned char c) noexcept {
        if (!fits_slash_value(c)) return false;
        put(static_cast<char>(c));
        return true;
    }

    bool attribute(char mark) noexcept {
        put(mark);
        if (!type()) return false;
        if (!take(syntax_.equals)) return false;
        put('=');
        bool ok;
        if (pos_ < s_.size() && s_[pos_] == '#')
            ok = encoded_value();
        else if (pos_ < s_.size() && s_[pos_] == '"')
            ok = quoted_value();
        else
            ok = plain_value();
        if (!ok) return false;
        put('\0');
        return true;
    }

    // A short name ("CN", "emailAddress") or a dotted OID, copied as written.
    bool type() noexcept {
        const std::size_t start = pos_;
        if (pos_ < s_.size() && is_alpha(s_[pos_])) {
            while (pos_ < s_.size() &&
                   (is_alpha(s_[pos_]) || is_digit(s_[pos_]) || s_[pos_] == '-'))
                ++pos_;
        } else {
            for (;;) {
                const std::size_t number = pos_;
                while (pos_ < s_.size() && is_digit(s_[pos_]))
                    ++pos_;
                if (pos_ == number || (s_[number] == '0' && pos_ - number > 1)) return false;
                if (pos_ + 1 < s_.size() && s_[pos_] == '.' && is_digit(s_[pos_ + 1]))
                    ++pos_;
                else
                    break;
            }
        }
        if (pos_ == start) return false;
        for (std::size_t i = start; i < pos_; ++i)
            put(s_[i]);
        return true;
    }

    // "\" and what follows it: a hex pair or one escapable character.
    bool escape(unsigned char &byte) noexcept {
        ++pos_; // the backslash
        if (pos_ >= s_.size()) return false;
        const int high = hex_value(s_[pos_]);
        if (high >= 0) {
            if (pos_ + 1 >= s_.size()) return false;
            const int low = hex_value(s_[pos_ + 1]);
            if (low < 0) return false;
            byte = static_cast<unsigned char>(high * 16 + low);
            pos_ += 2;
            return true;
        }
        if (!is_escapable(s_[pos_])) return false;
        byte = static_cast<unsigned char>(s_[pos_++]);
        return true;
    }

    // Unquoted text up to the next separator. Both producers escape or quote
    // these where a value holds them, so a bare one is not theirs.
    bool plain_value() noexcept {
        const std::size_t start = pos_;
        bool last_was_bare_space = false;
        while (!at_end_of_value()) {
            const char c = s_[pos_];
            unsigned char byte;
            if (c == '\\') {
                if (!escape(byte)) return false;
                last_was_bare_space = false;
            } else {
                if (c == '"' || c == ',' || c == '+' || c == ';' || c == '<' || c == '>')
                    return false;
                if (c == ' ' && pos_ == start) return false;
                last_was_bare_space = c == ' ';
                byte = static_cast<unsigned char>(c);
                ++pos_;
            }
            if (!put_value_byte(byte)) return false;
        }
        return !last_was_bare_space;
    }

    // "..." holding any text, with "\" escapes as outside.
    bool quoted_value() noexcept {
        ++pos_;
        for (;;) {
            if (pos_ >= s_.size()) return false;
            const char c = s_[pos_];
            if (c == '"') break;
            unsigned char byte;
            if (c == '\\') {
                if (!escape(byte)) return false;
            } else {
                byte = static_cast<unsigned char>(c);
                ++pos_;
            }
            if (!put_value_byte(byte)) return false;
        }
        ++pos_;
        return at_end_of_value();
    }

    // "#" and the hex of the value's encoding: a character string of a type
    // that prints as text (PrintableString, IA5String, UTF8String).
    bool encoded_value() noexcept {
        ++pos_;
        const std::size_t start = pos_;
        while (pos_ < s_.size() && hex_value(s_[pos_]) >= 0)
            ++pos_;
        if (!at_end_of_value()) return false;
        const std::size_t digits = pos_ - start;
        if (digits < 4 || digits % 2 != 0) return false;
        // Decoded behind what is written so far: half as many bytes as the
        // digits, so they fit the buffer's bound.
        unsigned char *der = reinterpret_cast<unsigned char *>(out_ + used_);
        const std::size_t n = digits / 2;
        for (std::size_t i = 0; i < n; ++i)
            der[i] = static_cast<unsigned char>(hex_value(s_[start + 2 * i]) * 16 +
                                                hex_value(s_[start + 2 * i + 1]));
        const unsigned char tag = der[0];
        std::size_t length, header;
        if (der[1] < 0x80) {
            length = der[1];
            header = 2;
        } else if (der[1] == 0x81 && n >= 3 && der[2] >= 0x80) {
            length = der[2];
            header = 3;
        } else if (der[1] == 0x82 && n >= 4 && der[2] != 0) {
            length = static_cast<std::size_t>(der[2]) << 8 | der[3];
            header = 4;
        } else {
            return false;
        }
        if (header + length != n) return false;
        const unsigned char *content = der + header;
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = content[i];
            if (tag == 0x13 && !is_printable_string_char(c)) return false;
            if (tag == 0x16 && c >= 0x80) return false;
        }
        if (tag != 0x13 && tag != 0x16 && !(tag == 0x0c && is_utf8(content, length))) return false;
        // Moves the content to where the value starts; it never overtakes its source.
        for (std::size_t i = 0; i < length; ++i)
            if (!put_value_byte(content[i])) return false;
        return true;
    }

    std::string_view s_;
    const Syntax &syntax_;
    char *out_;
    std::size_t pos_ = 0;
    std::size_t used_ = 0;
};

// The sequence of NUL-ended, marked attributes in `attrs` (`used` bytes) as
// one string, in order or turned round. Turned round, the mark between two
// attributes stays between them: it belongs to the later one as read, which
// is written first.
char *join_attributes(const char *attrs, std::size_t used, bool reversed) noexcept {
    char *out = static_cast<char *>(std::malloc(used + 1));
    if (out == nullptr) return nullptr;
    std::size_t at = 0;
    if (!reversed) {
        for (std::size_t i = 0; i < used; ++i)
            if (attrs[i] != '\0') out[at++] = attrs[i];
    } else {
        std::size_t end = used; // one past the NUL of the attribute to copy
        char mark = '/';
        while (end > 0) {
            std::size_t begin = end - 1;
            while (begin > 0 && attrs[begin - 1] != '\0')
                --begin;
            out[at++] = mark;
            std::memcpy(out + at, attrs + begin + 1, end - 2 - begin);
            at += end - 2 - begin;
            mark = attrs[begin];
            end = begin;
        }
    }
    out[at] = '\0';
    return out;
}

char *convert_comma_form(std::string_view dn, const Syntax &syntax) noexcept {
    tolv::CString attrs(static_cast<char *>(std::malloc(2 * dn.size() + 3)));
    if (attrs == nullptr) return nullptr;
    Reader reader(dn, syntax, attrs.get());
    const std::size_t used = reader.read_all();
    if (used == 0) return nullptr;
    char *out = join_attributes(attrs.get(), used, syntax.reversed);
    // A value ending in "\" before a further attribute would read as an
    // escaped "/" or "+", which is how the slash form writes a value holding one.
    if (out != nullptr &&
        (std::strstr(out, "\\/") != nullptr || std::strstr(out, "\\+") != nullptr)) {
        std::free(out);
        return nullptr;
    }
    return out;
}

// The slash form is passed on as written once every "/type=value" and
// "+type=value" (an attribute of a multi-valued RDN) has a type and "=", no
// value holds a control character, and no "/" or "+" is escaped (which would
// mean a value that holds one).
char *check_slash_form(std::string_view dn) noexcept {
    if (dn.size() < 2 || dn[0] != '/') return nullptr;
    const auto separator = [](char c) { return c == '/' || c == '+'; };
    std::size_t pos = 0;
    while (pos < dn.size()) {
        ++pos; // the "/" or "+"
        const std::size_t start = pos;
        while (pos < dn.size() &&
               (is_alpha(dn[pos]) || is_digit(dn[pos]) || dn[pos] == '-' || dn[pos] == '.'))
            ++pos;
        if (pos == start || pos >= dn.size() || dn[pos] != '=') return nullptr;
        ++pos;
        while (pos < dn.size() && !separator(dn[pos])) {
            const auto c = static_cast<unsigned char>(dn[pos]);
            if (c < 0x20 || c == 0x7f) return nullptr;
            if (c == '\\' && pos + 1 < dn.size() && separator(dn[pos + 1])) return nullptr;
            ++pos;
        }
    }
    return tolv::dup_view(dn);
}

bool looks_oneline(std::string_view dn) noexcept {
    return dn.find(" = ") != std::string_view::npos;
}

// A credential made of the DN loses its trailing white space, so a subject
// whose last value ends in a blank would be taken for the person without it.
char *refuse_trailing_space(char *slash) noexcept {
    if (slash == nullptr) return nullptr;
    const std::size_t n = std::strlen(slash);
    const tolv::LocaleClasses classes;
    if (n > 0 && classes.space(static_cast<unsigned char>(slash[n - 1]))) {
        std::free(slash);
        return nullptr;
    }
    return slash;
}

char *convert(std::string_view text, int form) noexcept {
    switch (form) {
    case TOLV_DN_RFC2253:
        return convert_comma_form(text, kRfc2253);
    case TOLV_DN_ONELINE:
        return convert_comma_form(text, kOneline);
    case TOLV_DN_SLASH:
        return check_slash_form(text);
    default:
        return nullptr;
    }
}

} // namespace

/* The slash form of `dn` read in `form`; null when refused. */
char *TOLVkoblDNtoSlash(const char *dn, int form) {
    if (dn == nullptr) return nullptr;
    const std::string_view text(dn);
    if (form == TOLV_DN_AUTO)
        form = text.starts_with('/') ? TOLV_DN_SLASH
               : looks_oneline(text) ? TOLV_DN_ONELINE
                                     : TOLV_DN_RFC2253;
    return refuse_trailing_space(convert(text, form));
}
