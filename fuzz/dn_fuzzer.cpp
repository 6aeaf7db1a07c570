// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the DN conversion. Attributes built from the input are
// written out in each form by a plain transcription of its rules (escapes,
// hex pairs, quotes, "#" encodings chosen by the input) and must convert to
// the slash form the attributes make, or be refused exactly when a value
// holds "/", "+", a control character or NUL. The slash form must be
// one-to-one on the sequence of RDNs and their attributes: read back, it
// gives the attributes and the RDN each belongs to. The raw input is also
// converted in every form, and whatever comes out must be a slash form the
// slash check passes unchanged.
#include "fuzz_support.h"

#include "tolvanex.h"

#include <string>
#include <vector>

namespace {

struct Attr {
    std::string type, value;
    bool joined; // part of the same RDN as the attribute before it
};

const char *const kTypes[] = {"C", "O", "OU", "CN", "emailAddress", "UID", "2.5.4.3", "DC"};

bool refused_value(const std::string &v) {
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '+' || c == '\\') return true;
    return false;
}

std::string hex_pair(unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("\\") + digits[c >> 4] + digits[c & 15];
}

bool printable_string(const std::string &v) {
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string(" '()+,-./:=?").find(c) == std::string::npos)
            return false;
    return true;
}

// RFC 4514: "\" before the specials and a leading "#" or space or trailing
// space, any byte as a hex pair if the input says so; or a quoted value; or
// the "#" encoding of a PrintableString.
std::string rfc2253_value(const std::string &v, tolv_fuzz::Bytes &in) {
    const uint8_t style = in.byte();
    if (style % 7 == 0 && !v.empty() && v.size() < 120 && printable_string(v)) {
        std::string out = "#13";
        out += hex_pair(static_cast<unsigned char>(v.size())).substr(1);
        for (unsigned char c : v)
            out += hex_pair(c).substr(1);
        return out;
    }
    if (style % 7 == 1) {
        std::string out = "\"";
        for (char c : v)
            out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        return out + "\"";
    }
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        const bool special =
            std::string(",+\"\\<>;=").find(static_cast<char>(c)) != std::string::npos;
        const bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == v.size() && c == ' ');
        if (c < 0x20 || c >= 0x7f || (in.byte() & 3) == 0)
            out += hex_pair(c);
        else if (special || edge)
            out += std::string("\\") + static_cast<char>(c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The one-line form: quoted when a special, a leading "#" or space or a
// trailing space is present; "\" before '"' and "\" always; hex pairs for
// control and high bytes.
std::string oneline_value(const std::string &v) {
    bool quote = !v.empty() && (v[0] == '#' || v[0] == ' ' || v.back() == ' ');
    std::string out;
    for (char ch : v) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::string(",+<>;").find(ch) != std::string::npos) quote = true;
        if (ch == '"' || ch == '\\')
            out += std::string("\\") + ch;
        else if (c < 0x20 || c >= 0x7f)
            out += hex_pair(c);
        else
            out += ch;
    }
    return quote ? "\"" + out + "\"" : out;
}

// The attributes a slash form names: "/" starts an RDN, "+" joins the next
// attribute to it, the first "=" ends the type.
std::vector<Attr> read_back(const std::string &slash) {
    std::vector<Attr> out;
    std::size_t pos = 0;
    while (pos < slash.size()) {
        const bool joined = slash[pos] == '+';
        const std::size_t end = slash.find_first_of("/+", pos + 1);
        const std::string part = slash.substr(pos + 1, end - pos - 1);
        const std::size_t eq = part.find('=');
        out.push_back(
            {part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1), joined});
        pos = end == std::string::npos ? slash.size() : end;
    }
    return out;
}

bool same_structure(const std::vector<Attr> &a, const std::vector<Attr> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].value != b[i].value || a[i].joined != b[i].joined)
            return false;
    return true;
}

std::string convert(const std::string &dn, int form, bool &refused) {
    char *out = TOLVkoblDNtoSlash(dn.c_str(), form);
    refused = out == nullptr;
    return tolv_fuzz::take(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    {
        // Raw text in every form: whatever passes is a slash form that the
        // slash check passes as it is.
        const std::string raw(reinterpret_cast<const char *>(data), size);
        const std::string text = raw.substr(0, raw.find('\0'));
        for (int form = 0; form <= 4; ++form) {
            bool refused;
            const std::string out = convert(text, form, refused);
            if (refused) continue;
            FUZZ_CHECK(form != 4, "an unknown form was read");
            FUZZ_CHECK(out.size() >= 2 && out[0] == '/', "'%s' is no slash form", out.c_str());
            for (unsigned char c : out)
                FUZZ_CHECK(c >= 0x20 && c != 0x7f, "a control character in '%s'", out.c_str());
            bool again_refused;
            FUZZ_CHECK(convert(out, TOLV_DN_SLASH, again_refused) == out && !again_refused,
                       "'%s' does not pass the slash check", out.c_str());
        }
    }

    tolv_fuzz::Bytes in(data, size);
    std::vector<Attr> attrs;
    for (int n = 1 + in.byte() % 6; n > 0; --n) {
        Attr a{kTypes[in.byte() % 8], in.cstr(12), false};
        a.joined = !attrs.empty() && (in.byte() & 7) == 0;
        attrs.push_back(a);
    }
    bool want_refused = false;
    std::string want; // certificate order: the attributes as listed
    for (const Attr &a : attrs) {
        want_refused = want_refused || refused_value(a.value);
        want += (a.joined ? "+" : "/") + a.type + "=" + a.value;
    }
    // A value ending in a backslash before another attribute reads as an
    // escaped slash or plus.
    want_refused = want_refused || want.find("\\/") != std::string::npos ||
                   want.find("\\+") != std::string::npos;
    // A blank ending the name would be trimmed from a credential made of it.
    want_refused = want_refused || (!want.empty() && want.back() == ' ');
    // RFC 2253 is written most specific first, every attribute turned round.
    std::string rfc;
    for (std::size_t i = attrs.size(); i-- > 0;) {
        rfc += attrs[i].type + "=" + rfc2253_value(attrs[i].value, in);
        if (i > 0) rfc += attrs[i].joined ? "+" : ",";
    }
    std::string one;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (i > 0) one += attrs[i].joined ? " + " : ", ";
        one += attrs[i].type + " = " + oneline_value(attrs[i].value);
    }
    bool refused;
    std::string got = convert(rfc, TOLV_DN_RFC2253, refused);
    FUZZ_CHECK(refused == want_refused && (refused || got == want), "'%s' gave '%s', want %s '%s'",
               rfc.c_str(), got.c_str(), want_refused ? "refusal of" : "", want.c_str());
    FUZZ_CHECK(refused || same_structure(read_back(got), attrs),
               "'%s' gave '%s', whose RDNs are not the name's", rfc.c_str(), got.c_str());
    got = convert(one, TOLV_DN_ONELINE, refused);
    FUZZ_CHECK(refused == want_refused && (refused || got == want), "'%s' gave '%s', want %s '%s'",
               one.c_str(), got.c_str(), want_refused ? "refusal of" : "", want.c_str());
    FUZZ_CHECK(refused || same_structure(read_back(got), attrs),
               "'%s' gave '%s', whose RDNs are not the name's", one.c_str(), got.c_str());
    if (!want_refused) {
        got = convert(want, TOLV_DN_SLASH, refused);
        FUZZ_CHECK(!refused && got == want, "slash '%s' not passed on", want.c_str());
    }
    return 0;
}
