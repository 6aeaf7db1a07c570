// SPDX-License-Identifier: Apache-2.0
// Credentials: made from AURI text or from a type and name-value pairs,
// compared by AURI and released alone or as a list.
#include "tolv_kobl/kobl_internal.h"

#include "common/cmem.h"
#include "common/ctype_fast.h"
#include "url/url_coding.h"

#include <cstdlib>
#include <cstring>

namespace {

// The result is a view into the caller's text, so nothing is copied and it must not outlive that
// text.
std::string_view trim_end(std::string_view text, const tolv::LocaleClasses &classes) {
    while (!text.empty() && classes.space(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string_view trim_start(std::string_view text, const tolv::LocaleClasses &classes) {
    while (!text.empty() && classes.space(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    return text;
}

// Takes ownership of `auri`; releases it when the record cannot be made.
TOLVkoblCred *cred_with_auri(char *auri) {
    // Zeroed memory leaves `next` null and both levels at 0, so a new credential is already a
    // complete list of one.
    auto *cred = static_cast<TOLVkoblCred *>(std::calloc(1, sizeof(TOLVkoblCred)));
    if (cred == nullptr) {
        std::free(auri);
        return nullptr;
    }
    cred->auri = auri;
    return cred;
}

// Pairs a value name with the prefix its AURI gets; "url" has an empty prefix, so the encoded
// value is the whole AURI.
struct ValueForm {
    const char *name;
    std::string_view prefix;
};

constexpr ValueForm kValueForms[] = {
    {"dn", "dn:"}, {"fqan", "fqan:"}, {"url", ""}, {"hostname", "dns:"}, {"nist-loa", "nist-loa:"},
};

const ValueForm *value_form(const char *name) {
    for (const ValueForm &form : kValueForms)
        if (std::strcmp(form.name, name) == 0) return &form;
    return nullptr;
}

} // namespace

TOLVkoblCred *TOLVkoblCredCreate(const char *text, const char *more) {
    // One null string counts as empty; only two nulls are refused.
    if (text == nullptr && more == nullptr) return nullptr;
    std::string_view first = text != nullptr ? text : "";
    std::string_view second = more != nullptr ? more : "";
    // Trailing white space is trimmed from the joined text, so it may reach
    // back into the first string once the second is used up.
    const tolv::LocaleClasses classes;
    // The second string must be trimmed first: "ab " with "  " gives "ab", but "ab " with "c "
    // gives "ab c", as the inner space is no longer at the end. Leading space is kept.
    second = trim_end(second, classes);
    if (second.empty()) first = trim_end(first, classes);

    char *auri = static_cast<char *>(std::malloc(first.size() + second.size() + 1));
    if (auri == nullptr) return nullptr;
    std::memcpy(auri, first.data(), first.size());
    std::memcpy(auri + first.size(), second.data(), second.size());
    auri[first.size() + second.size()] = '\0';
    // On failure the callee has already released `auri`, so it must not be freed here.
    return cred_with_auri(auri);
}

TOLVkoblCred *TOLVkoblCredNew(const char *type) {
    if (type == nullptr) return nullptr;
    // These types all start with the same empty AURI, and the type itself is not stored. The AURI
    // must be empty rather than null, because set_cred_value refuses a credential whose AURI is
    // null.
    static constexpr const char *kValuedTypes[] = {"person", "voms", "dn-list", "dns", "level"};
    for (const char *valued : kValuedTypes)
        if (std::strcmp(type, valued) == 0) return TOLVkoblCredCreate("", nullptr);
    if (std::strcmp(type, "any-user") == 0) return TOLVkoblCredCreate("kobl:", "any-user");
    if (std::strcmp(type, "auth-user") == 0) return TOLVkoblCredCreate("kobl:", "auth-user");
    return nullptr;
}

namespace tolv {

// Each successful call replaces the whole AURI, so the last value wins.
CredValue set_cred_value(TOLVkoblCred *cred, const char *name, const char *value) noexcept {
    if (cred == nullptr || cred->auri == nullptr || name == nullptr || value == nullptr)
        return CredValue::not_settable;
    const ValueForm *form = value_form(name);
    if (form == nullptr) {
        std::free(cred->auri);
        // Null keeps TOLVkoblCredFree from releasing the text twice and makes each later call
        // return not_settable.
        cred->auri = nullptr;
        return CredValue::unknown_name;
    }
    const tolv::LocaleClasses classes;
    std::string_view trimmed = trim_end(trim_start(value, classes), classes);
    std::size_t capacity = tolv::url_encoded_capacity(trimmed.size());
    // The second test keeps the sum passed to malloc from wrapping round to a small block.
    if (capacity == 0 || capacity > SIZE_MAX - form->prefix.size()) return CredValue::no_memory;
    // The new AURI is made before the old one goes, so running out of memory
    // leaves the credential as it was.
    char *auri = static_cast<char *>(std::malloc(form->prefix.size() + capacity));
    if (auri == nullptr) return CredValue::no_memory;
    std::memcpy(auri, form->prefix.data(), form->prefix.size());
    tolv::url_mildencode_into(trimmed, auri + form->prefix.size());
    std::free(cred->auri);
    cred->auri = auri;
    return CredValue::set;
}

void free_cred_list(TOLVkoblCred *first) noexcept {
    while (first != nullptr) {
        TOLVkoblCred *next = first->next;
        TOLVkoblCredFree(first);
        first = next;
    }
}

} // namespace tolv

int TOLVkoblCredAddValue(TOLVkoblCred *cred, const char *name, const char *value) {
    // A 0 does not mean the credential is unchanged: an unknown name has cleared its AURI.
    return tolv::set_cred_value(cred, name, value) == tolv::CredValue::set ? 1 : 0;
}

// Releases this record alone and ignores `next`; free_cred_list releases a whole chain.
int TOLVkoblCredFree(TOLVkoblCred *cred) {
    if (cred == nullptr) return 1;
    std::free(cred->auri);
    std::free(cred);
    return 1;
}

int TOLVkoblCredCmpAuri(const TOLVkoblCred *a, const TOLVkoblCred *b) {
    // Null sorts before non-null: a null `a` against a set `b` gives 0 - 1 = -1, and two nulls are
    // equal. AURIs follow the same rule below, and levels are not compared.
    if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
    if (a->auri == nullptr || b->auri == nullptr)
        return (a->auri != nullptr) - (b->auri != nullptr);
    return std::strcmp(a->auri, b->auri);
}
