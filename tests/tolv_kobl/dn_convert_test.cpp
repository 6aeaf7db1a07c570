// SPDX-License-Identifier: Apache-2.0
// DN conversion to the slash form: a table of hand cases for each form and
// its refusals, and the conversion of what OpenSSL itself prints for
// certificates whose subjects hold escapes, multi-valued RDNs, UTF-8, an
// emailAddress and a slash or plus inside a value; OpenSSL's own slash form
// (what a server's legacy DN format hands over) must convert alike.
#include "tolvanex.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr int R = TOLV_DN_RFC2253, O = TOLV_DN_ONELINE, S = TOLV_DN_SLASH, A = TOLV_DN_AUTO;

std::optional<std::string> convert(const char *dn, int form) {
    char *out = TOLVkoblDNtoSlash(dn, form);
    if (out == nullptr) return std::nullopt;
    std::string s(out);
    std::free(out);
    return s;
}

struct Case {
    int form;
    const char *dn;
    const char *slash; // null: refused
};

const Case kCases[] = {
    // RFC 2253: most specific first, every attribute turned round.
    {R, "CN=Ann Smith,O=Example,C=XY", "/C=XY/O=Example/CN=Ann Smith"},
    {R, "CN=a\\,b\\\"d\\<f\\>g\\;h\\=i,C=XY", "/C=XY/CN=a,b\"d<f>g;h=i"},
    // The escaped slash form writes a byte it cannot print as "\\xHH", so a
    // backslash of the name's own would let "Jos\\xC3\\xA9" pass for Jos\xC3\xA9.
    {R, "CN=Jos\\\\xC3\\\\xA9,O=Example,C=XY", nullptr},
    {O, "C = XY, O = Example, CN = Jos\\\\xC3\\\\xA9", nullptr},
    {R, "CN=\\#lead,OU=\\ x\\ ", "/OU= x /CN=#lead"},
    // A blank ending the whole name would be trimmed from the credential made
    // of it, which would then name another person.
    {R, "CN=\\#lead\\ ,OU=\\ x", nullptr},
    {O, "C = XY, CN = \"Ann Smith \"", nullptr},
    {S, "/C=XY/CN=Ann Smith ", nullptr},
    {R, "CN=#hash", nullptr}, // a bare "#" introduces an encoding, and this is none
    {R, "CN=Zo\\C3\\AB,O=a\\2Cb", "/O=a,b/CN=Zo\xC3\xAB"},
    {R, "CN=Zo\xC3\xAB \xC3\x9Cnal", "/CN=Zo\xC3\xAB \xC3\x9Cnal"},
    // A multi-valued RDN keeps its "+", its attributes turned round with the
    // rest, so two certificates of one name but another structure differ.
    {R, "UID=u1+CN=Ann,O=Example", "/O=Example/CN=Ann+UID=u1"},
    {R, "CN=Ann Smith+O=Example,C=XY", "/C=XY/O=Example+CN=Ann Smith"},
    {R, "CN=Ann Smith,O=Example+C=XY", "/C=XY+O=Example/CN=Ann Smith"},
    {R, "CN=a+OU=b+O=c,C=XY+DC=d", "/DC=d+C=XY/O=c+OU=b+CN=a"},
    {R, "emailAddress=ann@example.org,CN=Ann", "/CN=Ann/emailAddress=ann@example.org"},
    {R, "CN=#130358595A", "/CN=XYZ"},
    {R, "1.2.3.4=#0C03616263,C=XY", "/C=XY/1.2.3.4=abc"},
    {R, "CN=#160161", "/CN=a"},
    {R, "CN=\"Ex, Inc.\",C=XY", "/C=XY/CN=Ex, Inc."},
    {R, "CN=,C=XY", "/C=XY/CN="},
    {R, "CN=a=b", "/CN=a=b"},
    // RFC 2253 refusals: a slash in a value, however written ...
    {R, "O=Example/CN=Ann Smith,C=XY", nullptr},
    {R, "CN=a\\2Fb", nullptr},
    // ... or a "+", which would read as a further attribute of the RDN ...
    {R, "CN=Ann Smith\\+O=Example,C=XY", nullptr},
    {R, "CN=a\\2Bb", nullptr},
    {R, "CN=#13012B", nullptr},
    {R, "CN=\"a+b\"", nullptr},
    {R, "CN=x+O=a\\\\", nullptr}, // "/O=a\+CN=x" would hold an escaped "+"
    {R, "CN=#13012F", nullptr},
    {R, "CN=\"a/b\"", nullptr},
    {R, "CN=x,O=a\\\\", nullptr}, // "/O=a\/CN=x" would hold an escaped slash
    {R, "CN=a\\\\,O=x", nullptr},
    // ... escapes and encodings that do not read ...
    {R, "CN=a\\", nullptr},
    {R, "CN=a\\2", nullptr},
    {R, "CN=a\\2G", nullptr},
    {R, "CN=a\\q", nullptr},
    {R, "CN=#1303585", nullptr},
    {R, "CN=#130458595A", nullptr},
    {R, "CN=#0203010203", nullptr}, // an INTEGER, not a string
    {R, "CN=#13035F5F5F", nullptr}, // "_" is no PrintableString character
    {R, "CN=#0C02C328", nullptr},   // not UTF-8
    {R, "CN=#16018A", nullptr},
    {R, "CN=#13", nullptr},
    {R, "CN=#zz", nullptr},
    // ... structure ...
    {R, "", nullptr},
    {R, "CN", nullptr},
    {R, "=x", nullptr},
    {R, ",CN=x", nullptr},
    {R, "CN=x,", nullptr},
    {R, "CN=x,,O=y", nullptr},
    {R, "CN=x+", nullptr},
    {R, "CN=x, O=y", nullptr},
    {R, "CN=x;O=y", nullptr},
    {R, "C N=x", nullptr},
    {R, "01.2=x", nullptr},
    {R, "1.=x", nullptr},
    {R, "CN=\"open", nullptr},
    {R, "CN=\"a\"b", nullptr},
    {R, "CN=a\"b", nullptr},
    {R, "CN= a", nullptr},
    {R, "CN=a ", nullptr},
    {R, "CN=a<b", nullptr},
    // ... and control characters.
    {R,
     "CN=a\x01"
     "b",
     nullptr},
    {R, "CN=a\\00b", nullptr},
    {R, "CN=a\\1Fb", nullptr},
    {R, "CN=a\x7f", nullptr},
    {R, "CN=a\\0A", nullptr},
    {R, "CN=#0C020A41", nullptr},

    // The one-line form: certificate order, " = ", ", " and " + ".
    {O, "C = UK, O = Test, CN = Bob Brown", "/C=UK/O=Test/CN=Bob Brown"},
    {O, "C = XY, OU = a + O = \"Ex, Inc.\", OU = \"#hash\", OU = \" lead\", CN = Zo\\C3\\AB",
     "/C=XY/OU=a+O=Ex, Inc./OU=#hash/OU= lead/CN=Zo\xC3\xAB"},
    {O, "C = XY, O = Example + CN = Ann Smith", "/C=XY/O=Example+CN=Ann Smith"},
    {O, "C = XY + O = Example, CN = Ann Smith", "/C=XY+O=Example/CN=Ann Smith"},
    {O, "C = XY, O = \"Example+CN=Ann Smith\"", nullptr},
    {O, "O = q\\\"uo\\\\te, OU = \"se;mi<lt>gt=eq\"", nullptr},
    {O, "O = q\\\"uote, OU = \"se;mi<lt>gt=eq\"", "/O=q\"uote/OU=se;mi<lt>gt=eq"},
    {O, "CN = Zo\xC3\xAB \xC3\x9Cnal", "/CN=Zo\xC3\xAB \xC3\x9Cnal"},
    {O, "O = a = b", "/O=a = b"},
    {O, "CN = #130358595A", "/CN=XYZ"},
    {O, "C = XY, O = Example/CN=Ann Smith", nullptr},
    {O, "C = XY, O = \"Example/CN=Ann Smith\"", nullptr},
    {O, "C=XY, O=Test", nullptr},
    {O, "C = XY,O = Test", nullptr},
    {O, "C = XY , O = Test", nullptr},
    {O, "CN = \"x\" y", nullptr},
    {O, "CN = \"x", nullptr},
    {O, "CN = x\\", nullptr},
    {O, "CN = a\x01", nullptr},
    {O, "CN =  x", nullptr},
    {O, "CN = x+y", nullptr},
    {O, "CN = x +UID = y", nullptr},

    // The slash form, checked and passed on.
    {S, "/C=XY/O=Example/CN=Ann Smith", "/C=XY/O=Example/CN=Ann Smith"},
    {S, "/C=XY/O=Example+CN=Ann Smith", "/C=XY/O=Example+CN=Ann Smith"},
    {S, "/C=XY+O=Example/CN=Ann Smith", "/C=XY+O=Example/CN=Ann Smith"},
    {S, "/C=XY/CN=x+y/emailAddress=a@b", nullptr}, // "+" not starting an attribute
    {S, "/C=XY/CN=x+", nullptr},
    {S, "/C=XY+/CN=x", nullptr},
    {S, "/+C=XY", nullptr},
    {S, "/C=XY/O=Ex\\+CN=Ann", nullptr}, // an escaped "+" is a value holding one
    {S, "/CN=", "/CN="},
    {S, "C=XY", nullptr},
    {S, "/", nullptr},
    {S, "/C=XY/", nullptr},
    {S, "//C=XY", nullptr},
    {S, "/C=XY/junk", nullptr},
    {S, "/=x", nullptr},
    {S, "/C=XY/CN=a\x01", nullptr},
    {S, "/O=Example\\/CN=Ann", nullptr}, // an escaped slash is a value holding one

    // Told apart: a leading "/", else " = ", else RFC 2253.
    {A, "/C=XY/CN=a", "/C=XY/CN=a"},
    {A, "C = XY, CN = a", "/C=XY/CN=a"},
    {A, "CN=a,C=XY", "/C=XY/CN=a"},
    {A, "CN=a = b,C=XY", nullptr}, // read as one-line, where "CN=a" is no type
    {A, "", nullptr},

    {7, "CN=a", nullptr},
    {-1, "/CN=a", nullptr},
};

TEST(DNtoSlash, HandCases) {
    for (const Case &c : kCases) {
        std::optional<std::string> got = convert(c.dn, c.form);
        if (c.slash == nullptr)
            EXPECT_EQ(got, std::nullopt) << "form " << c.form << ": " << c.dn;
        else
            EXPECT_EQ(got, std::optional<std::string>(c.slash))
                << "form " << c.form << ": " << c.dn;
    }
    EXPECT_EQ(TOLVkoblDNtoSlash(nullptr, TOLV_DN_AUTO), nullptr);
}

TEST(DNtoSlash, LongNamesAreConvertedWhole) {
    // Many short attributes stress the buffer bound; long values the copy.
    std::string dn, want;
    for (int i = 0; i < 500; ++i) {
        dn += (i ? "," : "") + std::string("C=") + static_cast<char>('a' + i % 26);
        want = "/C=" + std::string(1, static_cast<char>('a' + i % 26)) + want;
    }
    EXPECT_EQ(convert(dn.c_str(), R), want);
    const std::string value(5000, 'v');
    EXPECT_EQ(convert(("CN=" + value + ",O=#0C0161").c_str(), R), "/O=a/CN=" + value);
    std::string plus;
    for (int i = 0; i < 300; ++i)
        plus += (i ? " + " : "") + std::string("A = #130178");
    EXPECT_NE(convert(plus.c_str(), O), std::nullopt);
}

// What `openssl` prints, or nullopt when it cannot be run.
std::optional<std::string> run(const std::string &command) {
    std::FILE *p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    const std::string prefix = "subject=";
    if (out.compare(0, prefix.size(), prefix) == 0) out.erase(0, prefix.size());
    return out;
}

struct Subject {
    const char *what;
    const char *subj;  // as "openssl req -subj" reads it
    const char *slash; // the conversion of every form; null: refused by all
    bool compat_same;  // OpenSSL's own slash form says the same
};

const Subject kSubjects[] = {
    {"plain", "/C=XY/O=Example/CN=Ann Smith", "/C=XY/O=Example/CN=Ann Smith", true},
    {"escapes, UTF-8 and an email address",
     "/C=XY/O=Ex, Inc./OU=q\"uote/OU=se;mi<lt>gt=eq/OU=#hash/OU= lead/OU=trail "
     "/CN=Zo\xC3\xAB \xC3\x9Cnal/emailAddress=ann@example.org",
     "/C=XY/O=Ex, Inc./OU=q\"uote/OU=se;mi<lt>gt=eq/OU=#hash/OU= lead/OU=trail "
     "/CN=Zo\xC3\xAB \xC3\x9Cnal/emailAddress=ann@example.org",
     false},
    {"a multi-valued RDN", "/C=XY/O=Example+CN=Ann Smith", "/C=XY/O=Example+CN=Ann Smith", true},
    {"another structure of the same attributes", "/C=XY+O=Example/CN=Ann Smith",
     "/C=XY+O=Example/CN=Ann Smith", true},
    // The certificate holds the attributes of an RDN in their encoding's order.
    {"an RDN of three, sorted when encoded", "/C=XY/O=Example+OU=Unit+CN=Ann",
     "/C=XY/CN=Ann+OU=Unit+O=Example", true},
    {"a plus in a value", "/C=XY/O=Example\\+CN=Ann Smith", nullptr, false},
    {"a slash in a value", "/C=XY/O=Example\\/CN=Ann Smith/CN=Bob", nullptr, false},
};

TEST(DNtoSlash, WhatOpenSSLPrints) {
    if (!run("openssl version")) GTEST_SKIP() << "openssl cannot be run";
    tolv_test::TempDir dir;
    const std::string key = dir.at("key.pem");
    ASSERT_TRUE(
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + key + "'"));
    int n = 0;
    for (const Subject &s : kSubjects) {
        const std::string cert = dir.at("cert" + std::to_string(n++) + ".pem");
        ASSERT_TRUE(run("openssl req -x509 -new -key '" + key + "' -out '" + cert +
                        "' -days 1 -utf8 -multivalue-rdn -subj '" + s.subj + "'"))
            << s.what;
        const std::string x509 = "openssl x509 -noout -subject -in '" + cert + "' -nameopt ";
        struct Printed {
            const char *nameopt;
            int form;
        } printed[] = {
            {"RFC2253", R}, {"RFC2253,-esc_msb", R}, {"oneline", O}, {"oneline,-esc_msb", O}};
        for (const Printed &p : printed) {
            std::optional<std::string> text = run(x509 + p.nameopt);
            ASSERT_TRUE(text) << s.what;
            for (int form : {p.form, A}) {
                std::optional<std::string> got = convert(text->c_str(), form);
                if (s.slash == nullptr)
                    EXPECT_EQ(got, std::nullopt) << s.what << ", " << p.nameopt << ": " << *text;
                else
                    EXPECT_EQ(got, std::optional<std::string>(s.slash))
                        << s.what << ", " << p.nameopt << ": " << *text;
            }
        }
        std::optional<std::string> compat = run(x509 + "compat");
        ASSERT_TRUE(compat) << s.what;
        if (s.compat_same) {
            EXPECT_EQ(*compat, s.slash) << s.what;
            EXPECT_EQ(convert(compat->c_str(), S), std::optional<std::string>(s.slash)) << s.what;
        }
        if (s.slash == nullptr) {
            EXPECT_EQ(convert(compat->c_str(), S), std::nullopt) << s.what << ": " << *compat;
        }
    }
}

} // namespace
