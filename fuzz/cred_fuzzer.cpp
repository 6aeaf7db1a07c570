// SPDX-License-Identifier: Apache-2.0
// Fuzz target for credentials: AURIs made from text or name-value pairs are
// what the trimming and mild encoding rules give, and print escapes them.
#include "fuzz_support.h"

#include "tolvanex.h"

#include <cctype>

namespace {

std::string trim_end(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

// Takes off the end before the start, so an all-blank value is already empty when the second loop
// runs and comes back as "".
std::string trim(std::string s) {
    s = trim_end(std::move(s));
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

// A null return means the name is unknown, while "url" is known and gets an empty prefix, so
// callers must test for null and not for emptiness. The match is case-sensitive: "DN" is unknown.
const char *prefix_for(const std::string &name) {
    if (name == "dn") return "dn:";
    if (name == "fqan") return "fqan:";
    if (name == "url") return "";
    if (name == "hostname") return "dns:";
    if (name == "nist-loa") return "nist-loa:";
    return nullptr;
}

// Undoes the escaping in one pass and aborts on any markup character left raw. Text already
// decoded is not read again, so "&amp;lt;" gives "&lt;" and not "<".
std::string unescape(const std::string &s) {
    static const struct {
        const char *entity;
        char c;
    } kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        // An "&" that starts none of the five entities leaves done false and fails the check
        // below.
        if (s[i] == '&')
            for (const auto &e : kEntities)
                if (s.compare(i, std::strlen(e.entity), e.entity) == 0) {
                    out.push_back(e.c);
                    i += std::strlen(e.entity);
                    done = true;
                    break;
                }
        if (!done) {
            FUZZ_CHECK(s[i] != '<' && s[i] != '>' && s[i] != '&' && s[i] != '"' && s[i] != '\'',
                       "unescaped 0x%02X in printed AURI", static_cast<unsigned char>(s[i]));
            out.push_back(s[i++]);
        }
    }
    return out;
}

std::string print(const TOLVkoblCred *cred, int *result) {
    char *buf = nullptr;
    std::size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (f == nullptr) std::abort();
    *result = TOLVkoblCredPrint(cred, f);
    // The stream must be closed before buf and len are read, since open_memstream settles them
    // only on a flush or close.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

void check_print(const TOLVkoblCred *cred) {
    int result = 0;
    std::string out = print(cred, &result);
    if (cred->auri == nullptr || cred->auri[0] == '\0') {
        FUZZ_CHECK(result == 0 && out.empty(), "credential without AURI printed");
        return;
    }
    FUZZ_CHECK(result == 1, "print refused an AURI");
    std::string head = "<cred>\n<auri>";
    FUZZ_CHECK(out.compare(0, head.size(), head) == 0, "print starts wrong");
    // The first closing tag must be the real one, because a "<" inside the AURI has to be printed
    // as an entity.
    std::size_t end = out.find("</auri>\n", head.size());
    FUZZ_CHECK(end != std::string::npos, "no </auri>");
    FUZZ_CHECK(unescape(out.substr(head.size(), end - head.size())) == cred->auri,
               "printed AURI does not unescape to the AURI");
    std::string tail;
    // A level of zero or below prints no element at all.
    if (cred->nist_loa > 0) tail += "<nist-loa>" + std::to_string(cred->nist_loa) + "</nist-loa>\n";
    if (cred->delegation > 0)
        tail += "<delegation>" + std::to_string(cred->delegation) + "</delegation>\n";
    tail += "</cred>\n";
    // 8 is the length of "</auri>\n"; comparing everything after it also catches extra output.
    FUZZ_CHECK(out.substr(end + 8) == tail, "print tail wrong");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    tolv_fuzz::Bytes in(data, size);
    uint8_t mode = in.byte();
    std::string a = in.cstr(), b = in.cstr();
    TOLVkoblCred *cred =
        TOLVkoblCredCreate((mode & 1) ? nullptr : a.c_str(), (mode & 2) ? nullptr : b.c_str());
    if ((mode & 3) == 3) {
        FUZZ_CHECK(cred == nullptr, "credential from two nulls");
        return 0;
    }
    FUZZ_CHECK(cred != nullptr, "no credential");
    // Only the end of the joined text is trimmed: "a " and "b" give "a b", and leading blanks
    // stay.
    std::string want = trim_end(((mode & 1) ? "" : a) + ((mode & 2) ? "" : b));
    FUZZ_CHECK(want == cred->auri, "created AURI wrong");
    // The signed cast turns bytes from 128 up into negative numbers, so the cases that print no
    // element are reached as well.
    cred->nist_loa = static_cast<int8_t>(in.byte());
    cred->delegation = static_cast<int8_t>(in.byte());
    check_print(cred);

    // A few values in a row: each replaces the AURI, an unknown name ends it.
    bool alive = true;
    for (int round = 0; round < 3 && in.left() > 0; ++round) {
        static const char *const kNames[] = {"dn", "fqan", "url", "hostname", "nist-loa", "DN", ""};
        uint8_t pick = in.byte();
        // Picks below 200 use the table, whose last two entries are unknown names; the rest read a
        // name from the input, which may still spell a known one.
        std::string name = pick < 200 ? kNames[pick % 7] : in.cstr(12);
        std::string value = in.cstr();
        int ok = TOLVkoblCredAddValue(cred, name.c_str(), value.c_str());
        const char *prefix = prefix_for(name);
        // Once an unknown name has cleared the AURI, even a known name must fail and leave it
        // null.
        if (!alive) {
            FUZZ_CHECK(ok == 0 && cred->auri == nullptr, "value set after an unknown name");
        } else if (prefix == nullptr) {
            FUZZ_CHECK(ok == 0 && cred->auri == nullptr, "unknown name '%s' accepted",
                       name.c_str());
            alive = false;
        } else {
            FUZZ_CHECK(ok == 1 && cred->auri != nullptr, "known name refused");
            // Unlike creation, a value is trimmed at both ends. The expected text uses the
            // library's own encoder, so this compares trimming, prefix and replacement, not the
            // encoding itself.
            std::string enc = tolv_fuzz::take(TOLVhttpUrlMildencode(trim(value).c_str()));
            FUZZ_CHECK(std::string(prefix) + enc == cred->auri, "valued AURI wrong");
        }
        check_print(cred);
    }
    TOLVkoblCredFree(cred);
    return 0;
}
