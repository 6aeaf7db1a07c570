// SPDX-License-Identifier: Apache-2.0
// Reads documents of the system's own XML ACL language, already parsed into a
// tree, into ACL, entry and credential records. Refusal releases everything.
#include "tolv_kobl/kobl_internal.h"

#include "common/ctype_fast.h"
#include "common/entry_lines.h"
#include "common/lint_sink.h"
#include "common/node_text.h"
#include "tolv_kobl/perm_table.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <libxml/tree.h>

namespace {

// Only text and CDATA nodes can be blank; elements, the common case, are
// told apart without a call into libxml2.
inline bool is_blank(const xmlNode *node) {
    return (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
           xmlIsBlankNode(const_cast<xmlNode *>(node)) != 0;
}

const char *name_of(const xmlNode *node) {
    return reinterpret_cast<const char *>(node->name);
}

// The first byte settles most comparisons of element names, of which the
// reader makes several for every element of a large ACL.
inline bool name_is(const char *name, const char *wanted) {
    return name != nullptr && name[0] == wanted[0] && std::strcmp(name, wanted) == 0;
}

using tolv::NodeText;

// Base 10 as strtol reads it, clamped to the range of an int.
int number_of(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Adds the value of every table row named like a child of `set`.
void read_perm_set(const xmlNode *set, TOLVkoblPerm &perms) {
    TOLVkoblPerm added = TOLV_PERM_NONE;
    for (const xmlNode *child = set->children; child != nullptr; child = child->next) {
        if (is_blank(child)) continue;
        const char *name = name_of(child);
        bool known = false;
        tolv::visit_perm_rows([&](const char *row_name, TOLVkoblPerm value) {
            if (name_is(name, row_name)) {
                added |= value;
                known = true;
            }
            return false;
        });
        if (!known)
            TOLV_LINT(child, TOLV_LINT_WARNING, "unknown-permission",
                      "%s in <%s> is not a permission and is passed over",
                      tolv::lint::node_label(child), name_of(set));
    }
    perms |= added;
    if (added == TOLV_PERM_NONE)
        TOLV_LINT(set, TOLV_LINT_WARNING, "empty-set", "<%s> names no permission", name_of(set));
}

// Where an AURI names a DN list, a lint call may look for the list.
void lint_auri(const xmlNode *node, const char *auri) {
    tolv::lint::Sink *sink = tolv::lint::active();
    if (sink == nullptr || auri == nullptr) return;
    const tolv::LocaleClasses classes;
    if (auri[0] != '\0' && classes.space(static_cast<unsigned char>(auri[0])))
        tolv::lint::report(*sink, node, TOLV_LINT_WARNING, "auri-space",
                           "the <auri> text starts with white space, which is kept, so the "
                           "credential matches nobody");
    else if (sink->dn_list != nullptr && std::strstr(auri, "://") != nullptr)
        sink->dn_list(*sink, node, auri);
}

// The cred element: exactly one auri, levels in any order. Null when refused.
TOLVkoblCred *read_cred_element(const xmlNode *element) {
    TOLVkoblCred *cred = nullptr;
    for (const xmlNode *child = element->children; child != nullptr; child = child->next) {
        if (is_blank(child) || !name_is(name_of(child), "auri")) continue;
        if (cred != nullptr) {
            TOLV_LINT(child, TOLV_LINT_ERROR, "cred-auri", "<cred> with a second <auri>");
            TOLVkoblCredFree(cred);
            return nullptr;
        }
        NodeText text;
        if (!text.load(child) || text.get() == nullptr) return nullptr;
        cred = TOLVkoblCredCreate(text.get(), nullptr);
        if (cred == nullptr) return nullptr; // only memory can fail here
        lint_auri(child, text.get());
    }
    if (cred == nullptr) {
        TOLV_LINT(element, TOLV_LINT_ERROR, "cred-auri", "<cred> without <auri>");
        return nullptr;
    }
    for (const xmlNode *child = element->children; child != nullptr; child = child->next) {
        if (is_blank(child)) continue;
        const char *name = name_of(child);
        int *level = name_is(name, "nist-loa")     ? &cred->nist_loa
                     : name_is(name, "delegation") ? &cred->delegation
                                                   : nullptr;
        if (level == nullptr) {
            if (!name_is(name, "auri"))
                TOLV_LINT(child, TOLV_LINT_WARNING, "unknown-cred-child",
                          "%s in <cred> is passed over", tolv::lint::node_label(child));
            continue;
        }
        NodeText text;
        if (!text.load(child) || text.get() == nullptr) {
            TOLVkoblCredFree(cred);
            return nullptr;
        }
        *level = number_of(text.get());
    }
    return cred;
}

constexpr const char *kCredTypes[] = {"person", "voms",     "dn-list",  "dns",
                                      "level",  "any-user", "auth-user"};

bool is_cred_type(const char *name) {
    for (const char *type : kCredTypes)
        if (name_is(name, type)) return true;
    return false;
}

// A typed credential element. An unknown value name leaves the credential
// without AURI and is kept; running out of memory refuses it.
TOLVkoblCred *read_typed_cred(const xmlNode *element) {
    const char *type = name_of(element);
    if (element->type != XML_ELEMENT_NODE || !is_cred_type(type)) {
        TOLV_LINT(element, TOLV_LINT_ERROR, "unknown-credential",
                  "%s in <entry> is neither a permission set nor a credential type",
                  tolv::lint::node_label(element));
        return nullptr;
    }
    TOLVkoblCred *cred = TOLVkoblCredNew(type);
    if (cred == nullptr) return nullptr;
    for (const xmlNode *child = element->children; child != nullptr; child = child->next) {
        // Past an unknown name the credential takes no value, so its text need not be read.
        if (is_blank(child) || cred->auri == nullptr) continue;
        // libxml2 leaves CDATA sections unnamed; like other text they name no value.
        const char *value_name = child->name != nullptr ? name_of(child) : "";
        NodeText text;
        if (!text.load(child) || text.get() == nullptr ||
            tolv::set_cred_value(cred, value_name, text.get()) == tolv::CredValue::no_memory) {
            TOLVkoblCredFree(cred);
            return nullptr;
        }
        if (tolv::lint::Sink *sink = tolv::lint::active())
            tolv::lint::value_read(*sink, child, type, value_name[0] != '\0' ? value_name : "text",
                                   text.get(), cred->auri);
    }
    if (cred->auri != nullptr && cred->auri[0] == '\0')
        TOLV_LINT(element, TOLV_LINT_WARNING, "no-value",
                  "<%s> without a value matches nobody, so its entry never applies", type);
    return cred;
}

// What a whole entry comes to: nothing at all, or write and admin for
// everyone, which the decision never grants.
void lint_entry(const xmlNode *element, const TOLVkoblEntry *entry) {
    if (entry->allowed == TOLV_PERM_NONE && entry->denied == TOLV_PERM_NONE) {
        TOLV_LINT(element, TOLV_LINT_WARNING, "no-effect", "the entry allows and denies nothing");
        return;
    }
    for (const TOLVkoblCred *c = entry->creds; c != nullptr; c = c->next)
        if (c->auri == nullptr || std::strcmp(c->auri, "kobl:any-user") != 0) return;
    constexpr TOLVkoblPerm kWithheld = TOLV_PERM_WRITE | TOLV_PERM_ADMIN;
    if ((entry->allowed & kWithheld) != 0)
        TOLV_LINT(element, TOLV_LINT_WARNING, "everyone-write",
                  "%s allowed to an entry for everyone, which is never granted",
                  (entry->allowed & kWithheld) == kWithheld ? "write and admin"
                  : (entry->allowed & TOLV_PERM_WRITE) != 0 ? "write"
                                                            : "admin");
}

} // namespace

/* Reads one entry element given by its name and children: permission sets,
 * cred elements and typed credentials, in any number and order. Null, with
 * nothing left allocated, when the element is refused or memory runs out. */
TOLVkoblEntry *tolv::parse_entry(const xmlChar *name, xmlNode *children) noexcept {
    if (name == nullptr || !name_is(reinterpret_cast<const char *>(name), "entry")) return nullptr;
    TOLVkoblEntry *entry = TOLVkoblEntryNew();
    if (entry == nullptr) return nullptr;
    // The list's end is kept so that n credentials cost n appends, not n².
    TOLVkoblCred **tail = &entry->creds;
    for (const xmlNode *child = children; child != nullptr; child = child->next) {
        if (is_blank(child)) continue;
        const char *child_name = name_of(child);
        if (name_is(child_name, "allow")) {
            read_perm_set(child, entry->allowed);
            continue;
        }
        if (name_is(child_name, "deny")) {
            read_perm_set(child, entry->denied);
            continue;
        }
        TOLVkoblCred *cred =
            name_is(child_name, "cred") ? read_cred_element(child) : read_typed_cred(child);
        if (cred == nullptr) {
            TOLVkoblEntryFree(entry);
            return nullptr;
        }
        *tail = cred;
        tail = &cred->next;
    }
    return entry;
}

/* Reads an entry given as its element node; null for a null node. */
TOLVkoblEntry *KOBLparseEntry(xmlNode *node) {
    if (node == nullptr) return nullptr;
    return tolv::parse_entry(node->name, node->children);
}

/* Reads the entries below the document's root element. Every non-blank child
 * must be an entry element; otherwise, or when memory runs out, the whole
 * document is refused and null returned. The document itself is not read. */
TOLVkoblAcl *TOLVkoblAclParse(xmlDoc *, xmlNode *root, void *) {
    if (root == nullptr) return nullptr;
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    if (acl == nullptr) return nullptr;
    TOLVkoblEntry **tail = &acl->entries;
    tolv::EntryLines *lines = tolv::listening_entry_lines();
    if (lines != nullptr) lines->restart();
    for (xmlNode *child = root->children; child != nullptr; child = child->next) {
        if (is_blank(child)) continue;
        if (child->type != XML_ELEMENT_NODE || !name_is(name_of(child), "entry"))
            TOLV_LINT(child, TOLV_LINT_ERROR, "not-entry",
                      "%s in <kobl>, where only entries may stand, so the document is refused",
                      tolv::lint::node_label(child));
        TOLVkoblEntry *entry = tolv::parse_entry(child->name, child->children);
        if (entry == nullptr) {
            TOLVkoblAclFree(acl);
            return nullptr;
        }
        if (tolv::lint::Sink *sink = tolv::lint::active()) {
            lint_entry(child, entry);
            tolv::lint::entry_read(*sink, child);
        }
        if (lines != nullptr) lines->note(xmlGetLineNo(child));
        *tail = entry;
        tail = &entry->next;
    }
    return acl;
}
