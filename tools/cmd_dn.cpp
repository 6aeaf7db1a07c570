// SPDX-License-Identifier: Apache-2.0
// dn: a DN in the form ACLs hold, and in the forms servers hand it over, so
// that a name pasted from a log or read from a certificate can be matched to
// the rules that name it.
#include "cert_subject.h"
#include "commands.h"
#include "dn_input.h"
#include "json.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// Prints one DN under several named spellings, as text lines or as one JSON object. cmd_dn checks
// the options, gets a slash form through read_dn, and collects name and value rows before it
// prints any of them. For a DN given as an operand, attributes() splits that slash form and the
// writers below rebuild the other spellings from the pieces. For a certificate those spellings
// come ready from read_cert_subject. Both paths need the slash form, since the auri row is made
// from it.
constexpr const char *kDnHelp =
    "Usage: tolvanex dn DN [--dn-form F] [--format text|json]\n"
    "       tolvanex dn --cert FILE [--format text|json]\n"
    "Print a DN (slash, RFC 2253 or one-line form, as pasted from a log or\n"
    "OpenSSL's output), or the subject of a PEM or DER certificate, in the\n"
    "form ACL files and DN lists hold, and in the forms servers hand it over:\n"
    "\n"
    "  acl             the slash form ACLs and DN lists hold (--dn takes it)\n"
    "  auri            the credential a <person><dn> element of it reads as\n"
    "  mod_ssl         SSL_CLIENT_S_DN in its default format (RFC 2253, UTF-8)\n"
    "  mod_ssl legacy  SSL_CLIENT_S_DN with +LegacyDNStringFormat (bytes\n"
    "                  beyond ASCII as \\xHH, which the library keeps as written)\n"
    "  nginx           $ssl_client_s_dn (RFC 2253, bytes beyond ASCII as \\HH)\n"
    "  oneline         the one-line form (openssl -nameopt oneline,utf8)\n"
    "\n"
    "  --dn-form F     the form of DN: auto (default), slash, rfc2253, oneline\n"
    "  --cert FILE     a certificate (libcrypto is loaded for it)\n"
    "  --format F      text (default) or json\n"
    "\n"
    "A slash DN holding \\xHH escapes is read as the bytes they stand for.\n"
    "\n"
    "Exit status: 0 printed, 2 the DN or certificate cannot be read, 64 usage\n"
    "error.\n";

constexpr OptionSpec kDnOptions[] = {
    TOLV_DN_SOURCE_OPTIONS,
    {"--format", {}, "text or json"},
};
constexpr CommandSpec kDn{"dn", kDnHelp, kDnOptions};

struct Attribute {
    std::string type;
    std::string value;
    bool joined = false; // in the RDN of the attribute before it
};

// The attributes of a slash DN the library wrote, in certificate order: "/"
// begins an RDN, "+" a further attribute of it, and no value holds either.
std::vector<Attribute> attributes(const std::string &slash) {
    std::vector<Attribute> out;
    // Starts past the leading "/". An empty string gives no attributes at all.
    std::size_t start = 1;
    bool joined = false;
    // The last attribute sets start to size + 1, which ends the loop. A lone "/" still passes once
    // and gives an attribute with empty type and value.
    while (start <= slash.size()) {
        std::size_t end = slash.find_first_of("/+", start);
        if (end == std::string::npos) end = slash.size();
        std::string part = slash.substr(start, end - start);
        // Only the first "=" splits, so a value may hold more of them. Without one, the whole part
        // becomes the type and the value is empty.
        std::size_t eq = part.find('=');
        out.push_back(
            {part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1), joined});
        // The separator just found describes the next attribute, so the flag is carried into the
        // next pass. "/O=A/CN=Ann+UID=7" gives O and CN unjoined and UID joined.
        joined = end < slash.size() && slash[end] == '+';
        start = end + 1;
    }
    return out;
}

std::string hex_byte(unsigned char c, const char *prefix) {
    // Room for a two-character prefix, two digits and the NUL. Since c is unsigned, %02X never
    // prints more than two digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%s%02X", prefix, c);
    return buf;
}

// A value as OpenSSL's RFC 2253 printing writes it.
std::string rfc2253_value(const std::string &value, bool escape_high) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed, and would
        // pass for a control byte below.
        const unsigned char c = static_cast<unsigned char>(value[i]);
        const bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
        // With escape_high, a UTF-8 "é" is written \C3\A9; without it, its two bytes go out
        // unchanged.
        if (c < 0x20 || c == 0x7f || (escape_high && c >= 0x80)) {
            out += hex_byte(c, "\\");
        } else if (edge || std::string_view(",+\"\\<>;").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Most specific first, every attribute turned round as OpenSSL writes them.
std::string rfc2253(const std::vector<Attribute> &attrs, bool escape_high) {
    std::string out;
    // Testing before the decrement lets the unsigned index reach 0 without wrapping, and an empty
    // list gives an empty string.
    for (std::size_t i = attrs.size(); i-- > 0;) {
        out += attrs[i].type + "=" + rfc2253_value(attrs[i].value, escape_high);
        // The flag of the attribute just written tells how it is tied to the one before it, which
        // is written next. "/O=A/CN=Ann+UID=7" becomes "UID=7+CN=Ann,O=A".
        if (i > 0) out += attrs[i].joined ? "+" : ",";
    }
    return out;
}

// The slash form with bytes beyond printable ASCII as \xHH.
std::string legacy(const std::vector<Attribute> &attrs) {
    std::string out;
    for (const Attribute &a : attrs) {
        out += (a.joined ? "+" : "/") + a.type + "=";
        // Reading the bytes as unsigned puts those from 0x80 up above 0x7e, so "é" becomes
        // \xC3\xA9.
        for (unsigned char c : a.value)
            out += c < 0x20 || c > 0x7e ? hex_byte(c, "\\x") : std::string(1, static_cast<char>(c));
    }
    return out;
}

// The one-line form: a value with a special character is quoted.
std::string oneline(const std::vector<Attribute> &attrs) {
    std::string out;
    for (const Attribute &a : attrs) {
        std::string value;
        // The empty check must come first, as front() and back() are undefined on an empty string.
        bool quote = !a.value.empty() &&
                     (a.value.front() == ' ' || a.value.back() == ' ' || a.value.front() == '#');
        for (unsigned char c : a.value) {
            // These two are escaped but do not by themselves cause quoting: A"B becomes A\"B with
            // no quotes around it.
            if (c == '"' || c == '\\') {
                value += '\\';
                value += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7f) {
                value += hex_byte(c, "\\");
            } else {
                // Quoting is known only once the whole value is seen, so the quotes are put on
                // after the loop. "A, B" is then written with quotes and "A B" without.
                if (std::string_view(",+<>;").find(static_cast<char>(c)) != std::string_view::npos)
                    quote = true;
                value += static_cast<char>(c);
            }
        }
        // "/O=A/CN=Ann+UID=7" becomes "O = A, CN = Ann + UID = 7".
        out += (out.empty() ? ""
                : a.joined  ? " + "
                            : ", ") +
               a.type + " = " + (quote ? "\"" + value + "\"" : value);
    }
    return out;
}

// Builds a short-lived "person" credential holding the DN and takes the auri the library gives it.
// The text is copied into a string before the credential is freed. Nothing is returned when the
// credential cannot be made or does not accept the DN.
std::optional<std::string> auri_of(const std::string &slash) {
    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    std::optional<std::string> out;
    if (cred != nullptr && TOLVkoblCredAddValue(cred, "dn", slash.c_str()) == 1) out = cred->auri;
    TOLVkoblCredFree(cred);
    return out;
}

} // namespace

int cmd_dn(const Args &args) {
    const char *cmd = kDn.name;
    Parsed p;
    if (std::optional<int> stop = parse(kDn, args, p)) return *stop;
    const std::string format = p.value("--format").value_or("text");
    if (format != "text" && format != "json")
        return usage_error(cmd, "--format takes text or json, not '" + format + "'");
    const bool cert = p.has("--cert");
    if (cert && !p.operands().empty())
        return usage_error(cmd, "give a DN or --cert FILE, not both");
    if (!cert && p.operands().empty()) return usage_error(cmd, "missing DN (or --cert FILE)");
    // An unquoted CN=Ann Smith reaches the tool as two operands, and the message names the second,
    // "Smith", to show where the split fell.
    if (p.operands().size() > 1)
        return usage_error(cmd, "more than one DN: quote a DN holding spaces ('" + p.operands()[1] +
                                    "')");

    // A vector of pairs, not a map, keeps the rows in the order they are printed.
    std::vector<std::pair<std::string, std::string>> rows;
    std::string slash;
    if (cert) {
        std::string why;
        std::optional<CertSubject> subject = read_cert_subject(*p.value("--cert"), why);
        if (!subject) {
            std::fprintf(stderr, "tolvanex dn: --cert: %s\n", why.c_str());
            return kCannot;
        }
        // The form is stated, not detected, because this text is already known to be RFC 2253.
        DnReading r = read_dn(subject->rfc2253, DnForm::rfc2253);
        if (!r.slash) {
            std::fprintf(stderr,
                         "tolvanex dn: the subject '%s' has no slash form: %s; a server "
                         "refuses this certificate's holder every permission a DN would give\n",
                         subject->rfc2253.c_str(), r.why.c_str());
            return kCannot;
        }
        slash = *r.slash;
        // Only the acl row comes from the converted slash form; the others are the subject's own
        // spellings, not rebuilt from it.
        rows = {{"acl", slash},
                {"mod_ssl", subject->rfc2253},
                {"mod_ssl legacy", subject->legacy},
                {"nginx", subject->rfc2253_hex},
                {"oneline", subject->oneline}};
    } else {
        std::string form_name = p.value("--dn-form").value_or("auto");
        std::optional<DnForm> form = dn_form_named(form_name);
        if (!form)
            return usage_error(cmd, "--dn-form takes auto, slash, rfc2253 or oneline, not '" +
                                        form_name + "'");
        DnReading r = read_dn(p.operands()[0], *form);
        if (!r.slash) {
            std::fprintf(stderr, "tolvanex dn: '%s' is no DN: read as %s, %s\n",
                         p.operands()[0].c_str(), dn_form_label(r.read_as), r.why.c_str());
            return kCannot;
        }
        slash = *r.slash;
        // Splits the slash form read_dn returned, not the operand, so every input form goes
        // through the same writers.
        std::vector<Attribute> attrs = attributes(slash);
        rows = {{"acl", slash},
                {"read as", std::string(dn_form_label(r.read_as)) +
                                (r.escapes ? ", \\xHH escapes read as bytes" : "")},
                {"mod_ssl", rfc2253(attrs, false)},
                {"mod_ssl legacy", legacy(attrs)},
                {"nginx", rfc2253(attrs, true)},
                {"oneline", oneline(attrs)}};
    }
    std::optional<std::string> auri = auri_of(slash);
    if (!auri) return kCannot;
    // Both branches put acl first, so the position after it always exists.
    rows.insert(rows.begin() + 1, {"auri", *auri});
    if (format == "json") {
        std::string out = "{";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::string key = rows[i].first;
            // Changes a copy of the name, so that "mod_ssl legacy" becomes the JSON key
            // "mod_ssl_legacy".
            for (char &c : key)
                if (c == ' ') c = '_';
            if (i != 0) out += ',';
            out += json_quote(key) + ":" + json_quote(rows[i].second);
        }
        std::printf("%s}\n", out.c_str());
    } else {
        for (const auto &[key, value] : rows)
            std::printf("%s: %s\n", key.c_str(), value.c_str());
    }
    // The flush decides the exit status, so output that could not be written is not reported as
    // success.
    return flush_stdout();
}

} // namespace cli
