// SPDX-License-Identifier: Apache-2.0
// Reading DNs in any form: the library converts; this file detects, decodes
// the \xHH escapes OpenSSL prints in slash DNs, and says why a DN is refused.
#include "dn_input.h"

#include "cert_subject.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace cli {

namespace {

// Gives -1 for a character that is no hex digit, so a result must be tested before it is used as a
// value; read_dn tests both digits of an escape first.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The order of the tests matters. A leading '/' wins even when a value holds " = ", so "/CN=a = b"
// is a slash DN. "CN = a, O = b" is one-line, and "CN=a,O=b" or an empty text falls through to RFC
// 2253.
DnForm detected(const std::string &text) {
    if (!text.empty() && text[0] == '/') return DnForm::slash;
    if (text.find(" = ") != std::string::npos) return DnForm::oneline;
    return DnForm::rfc2253;
}

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// form is added.
int library_form(DnForm form) {
    switch (form) {
    case DnForm::slash:
        return TOLV_DN_SLASH;
    case DnForm::oneline:
        return TOLV_DN_ONELINE;
    case DnForm::rfc2253:
        return TOLV_DN_RFC2253;
    case DnForm::automatic:
        break;
    }
    return TOLV_DN_AUTO;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", and a trailing separator gives a last empty
// piece. diagnose needs them to find '//' and a trailing '/'.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

bool is_type_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The likeliest reason the library refused `text` in `form`, for a person to
// act on; the library's own grammar (docs/dn.md) is the rule.
std::string diagnose(const std::string &text, DnForm form) {
    // The tests run from the general to the particular and the first that fits is the answer, so
    // each may rely on those before it having failed.
    if (text.empty()) return "it is empty";
    // The bytes are taken as unsigned, since where char is signed a UTF-8 byte from 0x80 up would
    // be negative and pass for a control character.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return "it holds a control character";
    if (form == DnForm::slash) {
        if (text[0] != '/') return "a slash DN starts with '/'";
        // The leading '/' is cut off before splitting, or each DN would seem to start with an
        // empty component. "/O=a/CN=b" gives "O=a" and "CN=b"; "/" alone gives one empty component
        // and is reported as such.
        std::vector<std::string> parts = split(text.substr(1), '/');
        for (const std::string &part : parts) {
            if (part.empty()) return "it holds an empty component ('//' or a trailing '/')";
            // The first '=' ends the type; later ones belong to the value, as in "CN=a=b".
            std::size_t eq = part.find('=');
            if (eq == std::string::npos)
                return "the component '" + part +
                       "' has no '=' (a value holding '/' cannot be written in the slash form)";
            if (eq == 0) return "the component '" + part + "' has no type";
            for (std::size_t i = 0; i < eq; ++i)
                if (!is_type_char(part[i]))
                    return "the type '" + part.substr(0, eq) +
                           "' is not letters, digits, '-' or '.'";
        }
        return "it is not a well-formed slash DN";
    }
    // From here on the form is RFC 2253 or one-line, where '/' is an ordinary character but has no
    // place in the slash result.
    if (text.find('/') != std::string::npos)
        return "a value holds '/', which the slash form the ACLs hold could not tell from the "
               "start of another attribute";
    // Looks for an escaped backslash, written as two backslashes or as \5C. This comes before the
    // test for \2F because in \\2F the backslash is itself escaped and the 2F is plain text, not a
    // '/'.
    if (text.find("\\\\") != std::string::npos || text.find("\\5C") != std::string::npos ||
        text.find("\\5c") != std::string::npos)
        return "a value holds '\\', which the slash form could not tell from a \\xHH escape";
    if (text.find("\\2F") != std::string::npos || text.find("\\2f") != std::string::npos)
        return "a value holds '/' (\\2F), which the slash form could not tell from the start of "
               "another attribute";
    // Limited to RFC 2253 because ", " is the usual separator of the one-line form. "CN=a, O=b"
    // arrives here, as it has no " = " to mark it as one-line.
    if (form == DnForm::rfc2253 && text.find(", ") != std::string::npos)
        return "a space follows ',' between parts, which RFC 2253 does not allow";
    if (text.find('=') == std::string::npos) return "it holds no 'type=value'";
    return std::string("it is not a well-formed ") + dn_form_label(form) + " DN";
}

// The library returns an allocated string, which is copied and freed here, or null when it refuses
// the DN.
std::optional<std::string> converted(const std::string &text, DnForm form) {
    char *slash = TOLVkoblDNtoSlash(text.c_str(), library_form(form));
    if (slash == nullptr) return std::nullopt;
    std::string out = slash;
    std::free(slash);
    return out;
}

} // namespace

// Names must match exactly, case included. Nothing is returned for an unknown one, so that the
// caller words the error.
std::optional<DnForm> dn_form_named(const std::string &name) {
    if (name == "auto") return DnForm::automatic;
    if (name == "slash") return DnForm::slash;
    if (name == "rfc2253" || name == "rfc4514") return DnForm::rfc2253;
    if (name == "oneline") return DnForm::oneline;
    return std::nullopt;
}

const char *dn_form_label(DnForm form) {
    switch (form) {
    case DnForm::slash:
        return "slash";
    case DnForm::rfc2253:
        return "RFC 2253";
    case DnForm::oneline:
        return "one-line";
    case DnForm::automatic:
        break;
    }
    return "automatic";
}

// On success `slash` is set and `why` stays empty; on refusal it is the other way round. `read_as`
// is a definite form in both cases, never automatic, so messages can name it.
DnReading read_dn(const std::string &text, DnForm form) {
    DnReading r;
    r.read_as = form == DnForm::automatic ? detected(text) : form;
    std::string input = text;
    if (r.read_as == DnForm::slash) {
        // OpenSSL prints the bytes of a name it cannot show as \xHH; the
        // name itself, and what a server hands over by default, holds them.
        std::string bytes;
        // An escape takes four characters, so one cut short at the end of the text, or without two
        // hex digits as in \xZ1, is copied as it stands. "/CN=J\xC3\xBC" becomes "/CN=J" and the
        // two bytes C3 BC.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
                // \xC3 gives 12 * 16 + 3 = 195, which is negative once stored in a signed char;
                // hence the unsigned cast in the range test below.
                const char byte =
                    static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
                // A decoded '/' would start another attribute and so change which name is meant;
                // it is refused here, before the conversion could take it for a separator.
                if (byte == '/' || byte == '\\' || static_cast<unsigned char>(byte) < 0x20 ||
                    byte == 0x7f) {
                    r.why = "the escape " + text.substr(i, 4) +
                            " stands for a byte a slash DN cannot hold (a '/', '\\' or control "
                            "character)";
                    return r;
                }
                bytes += byte;
                r.escapes = true;
                // With the loop's own step this passes all four characters of the escape.
                i += 3;
            } else {
                bytes += text[i];
            }
        }
        input = bytes;
    }
    // The form settled above is passed on, not `form`, so the library reads the text as the same
    // form that a refusal names.
    r.slash = converted(input, r.read_as);
    if (!r.slash) {
        // The decoded text is examined, since that is what the library refused.
        r.why = diagnose(input, r.read_as);
        r.escapes = false;
    }
    return r;
}

// There are three outcomes: a status when the command must stop, no status with `dn` set, and no
// status with `dn` empty when neither --dn nor --cert was given. A caller tests the status first,
// then `dn`.
std::optional<int> dn_from_options(const char *command, const Parsed &p,
                                   std::optional<std::string> &dn, const std::string &base) {
    // Cleared first, so that no earlier DN of the caller's outlives a refusal.
    dn.reset();
    std::optional<std::string> given = p.value("--dn");
    std::optional<std::string> cert = p.value("--cert");
    std::optional<std::string> form_name = p.value("--dn-form");
    if (given && cert) return usage_error(command, "--dn and --cert both name the DN: give one");
    if (form_name && !given) return usage_error(command, "--dn-form applies to --dn only");
    DnForm form = DnForm::automatic;
    if (form_name) {
        std::optional<DnForm> named = dn_form_named(*form_name);
        if (!named)
            return usage_error(command, "--dn-form takes auto, slash, rfc2253 or oneline, not '" +
                                            *form_name + "'");
        form = *named;
    }
    if (given && given->empty()) return usage_error(command, "--dn is empty");
    std::string text;
    const char *what = "--dn";
    if (cert) {
        std::string file = *cert;
        // With base "/srv/t", "a.pem" becomes "/srv/t/a.pem" while "/etc/a.pem" stays. An empty
        // name is left empty, as joining it would name the directory.
        if (!base.empty() && !file.empty() && file[0] != '/') file = base + "/" + file;
        std::string why;
        std::optional<CertSubject> subject = read_cert_subject(file, why);
        if (!subject) {
            std::fprintf(stderr, "tolvanex %s: --cert: %s\n", command, why.c_str());
            return kCannot;
        }
        text = subject->rfc2253;
        // The form is fixed, not detected: a subject whose value holds " = " would otherwise be
        // taken for a one-line DN.
        form = DnForm::rfc2253;
        what = "the certificate's subject";
    } else if (given) {
        text = *given;
    } else {
        return std::nullopt;
    }
    DnReading r = read_dn(text, form);
    if (!r.slash) {
        std::fprintf(stderr, "tolvanex %s: %s '%s' is no DN: read as %s, %s\n", command, what,
                     text.c_str(), dn_form_label(r.read_as), r.why.c_str());
        return kCannot;
    }
    // Only a slash DN can set this, so a certificate's subject never brings the warning. The
    // command goes on with the decoded DN.
    if (r.escapes)
        std::fprintf(stderr,
                     "tolvanex %s: warning: the \\xHH escapes of %s were read as the bytes they "
                     "stand for: %s; servers hand over these bytes in their default DN format, "
                     "but one set to the legacy slash format hands over the escapes, which "
                     "this DN does not match (tolvanex dn shows each form)\n",
                     command, what, r.slash->c_str());
    dn = *r.slash;
    return std::nullopt;
}

} // namespace cli
