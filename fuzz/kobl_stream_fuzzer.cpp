// SPDX-License-Identifier: Apache-2.0
// Fuzz target holding the streaming reader of own-language ACL files to the
// tree path: for any file, both loaders give the same ACL or null and the
// same reports either way, with blank text kept or dropped as the first
// byte says. Its second bit makes the rest not the file but the choices of a
// document built from the language's names, which the streaming reader
// mostly reads itself where raw bytes mostly go to the tree path.
#include "fuzz_support.h"
#include "support/load_paths.h"

#include <string>

#include <unistd.h>

using namespace tolv_test;

namespace {

// One file in a directory of its own, rewritten for every input.
const std::string &scratch_file() {
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp != nullptr ? tmp : P_tmpdir) + "/tolv_stream_XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        return dir + "/acl.kobl";
    }();
    return path;
}

void write_all(const std::string &path, const uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// The next byte of the input, 0 past its end.
struct Choices {
    const uint8_t *at, *end;
    unsigned next() { return at < end ? *at++ : 0; }
    template <std::size_t N> const char *pick(const char *const (&from)[N]) {
        return from[next() % N];
    }
};

// Mostly what the streaming reader reads, now and then what it leaves to
// the tree path.
const char *const kBlank[] = {"",       "",      "",   " ",  " ", "\n", "\n",       "\n  ",
                              "\r\n\t", "&#32;", "\t", "\n", "",  "x",  "<!--c-->", ""};
const char *const kText[] = {"",
                             "",
                             "a",
                             " /C=XY/CN=A B ",
                             "&amp;",
                             "&lt;&#x41;",
                             "12",
                             " -3",
                             "99999999999",
                             "\xc3\xa9",
                             "*.x",
                             "\n",
                             "2",
                             "/vo",
                             "kobl:any-user",
                             "  ",
                             "<b/>",
                             "<![CDATA[c]]>",
                             "&e;",
                             "https://h/l"};
const char *const kRoot[] = {"kobl", "kobl", "kobl", "Policy"};
const char *const kInRoot[] = {"entry", "entry", "entry", "entries"};
const char *const kInEntry[] = {"cred", "cred",  "allow",   "deny",     "person",    "voms",
                                "dns",  "level", "dn-list", "any-user", "auth-user", "group"};
const char *const kInCred[] = {"auri", "auri", "nist-loa", "delegation", "foo"};
const char *const kInSet[] = {"read", "write", "list", "admin", "bogus"};
const char *const kValues[] = {"dn", "fqan", "url", "hostname", "nist-loa", "cn"};
const char *const kAttribute[] = {"",           "",
                                  "",           "",
                                  "",           "",
                                  " v=\"1\"",   "",
                                  "",           "",
                                  " a='&amp;'", "",
                                  "",           " xml:space=\"preserve\"",
                                  "",           " xmlns=\"urn:x\""};

void element(std::string &out, Choices &c, int depth, const std::string &parent) {
    const std::string name = depth == 0                              ? c.pick(kRoot)
                             : depth == 1                            ? c.pick(kInRoot)
                             : depth == 2                            ? c.pick(kInEntry)
                             : parent == "cred"                      ? c.pick(kInCred)
                             : parent == "allow" || parent == "deny" ? c.pick(kInSet)
                                                                     : c.pick(kValues);
    out += "<" + name + c.pick(kAttribute) + ">";
    if (depth == 3) {
        out += c.pick(kText);
        out += c.pick(kText);
    } else {
        for (unsigned n = c.next() % 5; n > 0 && c.at < c.end; --n) {
            out += c.pick(kBlank);
            element(out, c, depth + 1, name);
        }
        out += c.pick(kBlank);
    }
    out += "</" + name + ">";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    const int old = xmlKeepBlanksDefault((data[0] & 1) != 0 ? 0 : 1);
    const std::string &path = scratch_file();
    if ((data[0] & 2) != 0) {
        Choices choices{data + 1, data + size};
        std::string document = "<?xml version=\"1.0\"?>\n";
        element(document, choices, 0, "");
        write_all(path, reinterpret_cast<const uint8_t *>(document.data()), document.size());
    } else {
        write_all(path, data + 1, size - 1);
    }
    for (Loader loader : {Loader::kobl, Loader::xacml}) {
        const LoadSeen tree = load_seen(path, loader, false);
        const LoadSeen streamed = load_seen(path, loader, true);
        FUZZ_CHECK(streamed.acl == tree.acl,
                   "streaming read a different ACL\ntree:   %s\nstream: %s", tree.acl.c_str(),
                   streamed.acl.c_str());
        FUZZ_CHECK(streamed.reports == tree.reports, "streaming reported differently");
    }
    xmlKeepBlanksDefault(old);
    return 0;
}
