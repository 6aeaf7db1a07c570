// SPDX-License-Identifier: Apache-2.0
// Permissions and credentials in words: the form the server's log lines,
// its TOLV_PERMS and the tool share, credentials decoded and one line each.
#include "tolv_kobl/words.h"

#include "common/cmem.h"
#include "common/views.h"
#include "tolv_kobl/perm_table.h"
#include "url/url_coding.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The AURI forms and the words they are shown with, the value decoded.
struct CredForm {
    std::string_view prefix;
    std::string_view words;
};

constexpr CredForm kCredForms[] = {
    {"dn:", "dn "},
    {"fqan:", "fqan "},
    {"nist-loa:", "nist-loa "},
    {"dns:", "host "},
};

constexpr std::string_view kAnyUser = "kobl:any-user";
constexpr std::string_view kAuthUser = "kobl:auth-user";

// Decodes `value` as TOLVhttpUrlDecode does and adds it escaped.
void add_decoded(tolv::TextBuilder &out, std::string_view value) noexcept {
    char small[256];
    tolv::CString large;
    char *decoded = small;
    if (value.size() >= sizeof small) {
        large.reset(static_cast<char *>(std::malloc(value.size() + 1)));
        if (large == nullptr) {
            // Nothing would be said faithfully: the whole text fails.
            out.fail();
            return;
        }
        decoded = large.get();
    }
    const std::size_t n = tolv::url_decode_into(value, decoded, false);
    out.add_escaped(std::string_view(decoded, n));
}

} // namespace

namespace tolv {

void add_perm_words(TextBuilder &out, TOLVkoblPerm perm) noexcept {
    bool first = true;
    visit_perm_rows([&](const char *name, TOLVkoblPerm value) {
        if (value > 0 && (perm & value) == value) {
            if (!first) out.add(" ");
            out.add(name);
            first = false;
        }
        return false;
    });
}

void add_cred_words(TextBuilder &out, const TOLVkoblCred *cred) noexcept {
    if (cred->auri == nullptr) {
        out.add("(credential without AURI, held by nobody)");
    } else if (cred->auri[0] == '\0') {
        out.add("(empty AURI)");
    } else {
        const std::string_view auri = cred->auri;
        const CredForm *form = nullptr;
        for (const CredForm &f : kCredForms)
            if (auri.starts_with(f.prefix)) form = &f;
        if (auri == kAnyUser) {
            out.add("any user");
        } else if (auri == kAuthUser) {
            out.add("any authenticated user");
        } else if (form != nullptr) {
            out.add(form->words);
            add_decoded(out, tolv::slice(auri, form->prefix.size()));
        } else if (auri.starts_with("kobl:")) {
            // No list may be named so (the DN-list walk skips such files).
            out.add_escaped(auri);
        } else {
            // A list's credential is the decoded name of its file already,
            // and matches only as it stands: decoding it again would show a
            // name that no list has.
            out.add("dn-list ").add_escaped(auri);
        }
    }
    if (cred->nist_loa != 0) out.add(" (nist-loa ").add_int(cred->nist_loa).add(")");
}

} // namespace tolv

/* The permission names of `perm`, written as snprintf writes. */
size_t TOLVkoblPermWords(TOLVkoblPerm perm, char *buf, size_t size) {
    // One walk writes what fits and counts the rest; nothing is allocated.
    std::size_t length = 0;
    bool first = true;
    tolv::visit_perm_rows([&](const char *name, TOLVkoblPerm value) {
        if (value <= 0 || (perm & value) != value) return false;
        const std::size_t n = std::strlen(name) + (first ? 0 : 1);
        if (buf != nullptr && size > 0 && length + 1 < size) {
            const std::size_t room = size - 1 - length;
            char *at = buf + length;
            std::size_t put = 0;
            if (!first && put < room) at[put++] = ' ';
            const std::size_t name_room = room - put;
            const std::size_t name_len = std::strlen(name);
            const std::size_t take = name_len < name_room ? name_len : name_room;
            std::memcpy(at + put, name, take);
        }
        length += n;
        first = false;
        return false;
    });
    if (buf != nullptr && size > 0) buf[length < size ? length : size - 1] = '\0';
    return length;
}

/* The credential in words, decoded; a new string, or null. */
char *TOLVkoblCredWords(const TOLVkoblCred *cred) {
    if (cred == nullptr) return nullptr;
    tolv::TextBuilder out;
    tolv::add_cred_words(out, cred);
    return out.release();
}
