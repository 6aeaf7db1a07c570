// Reads an XACML policy, already parsed into a tree, into an ACL. The walk
// follows fixed positions; a rule's Permit and Deny halves become one entry.
#include "tolv_kobl/kobl_internal.h"

#include <cstring>
#include <iterator>

#include <libxml/tree.h>

namespace {

bool named(const xmlNode *node, const char *name) {
    return node->name != nullptr &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// The text of a node or attribute as xmlNodeGetContent gives it, borrowed
// from the tree when one text node holds all of it (the usual case), so that
// reading a policy copies no text it does not keep.
class NodeText {
  public:
    NodeText() = default;
    NodeText(const NodeText &) = delete;
    NodeText &operator=(const NodeText &) = delete;
    ~NodeText() {
        if (owned_ != nullptr) xmlFree(owned_);
    }

    // False when memory ran out. A node of a kind that has no text gives null.
    bool load(const xmlNode *node) {
        switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            text_ = reinterpret_cast<const char *>(node->content);
            return true;
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
            return load_children(node, node->children);
        default:
            return load_copy(node, false);
        }
    }
    bool load(const xmlAttr *attr) {
        return load_children(reinterpret_cast<const xmlNode *>(attr), attr->children);
    }
    const char *get() const { return text_; }
    bool equals(const char *other) const {
        return text_ != nullptr && std::strcmp(text_, other) == 0;
    }

  private:
    bool load_children(const xmlNode *node, const xmlNode *children) {
        if (children == nullptr) {
            text_ = "";
            return true;
        }
        if (children->next == nullptr &&
            (children->type == XML_TEXT_NODE || children->type == XML_CDATA_SECTION_NODE) &&
            children->content != nullptr) {
            text_ = reinterpret_cast<const char *>(children->content);
            return true;
        }
        // Elements and attributes always have a text, so null here means
        // memory ran out.
        return load_copy(node, true);
    }
    bool load_copy(const xmlNode *node, bool always_has_text) {
        owned_ = xmlNodeGetContent(node);
        text_ = reinterpret_cast<const char *>(owned_);
        return owned_ != nullptr || !always_has_text;
    }

    xmlChar *owned_ = nullptr;
    const char *text_ = nullptr;
};

const xmlAttr *first_attribute(const xmlNode *node) {
    return node->type == XML_ELEMENT_NODE ? node->properties : nullptr;
}

const xmlAttr *second_attribute(const xmlNode *node) {
    const xmlAttr *first = first_attribute(node);
    return first != nullptr ? first->next : nullptr;
}

enum class Pairing { apart, paired, no_memory };

// Neighbours pair when their first attributes are equally long, not empty,
// and agree in everything but the last character: Entry7A with Entry7D.
Pairing pairing_of(const xmlNode *a, const xmlNode *b) {
    const xmlAttr *id_a = first_attribute(a);
    const xmlAttr *id_b = first_attribute(b);
    if (id_a == nullptr || id_b == nullptr) return Pairing::apart;
    NodeText text_a, text_b;
    if (!text_a.load(id_a) || !text_b.load(id_b)) return Pairing::no_memory;
    std::size_t length = std::strlen(text_a.get());
    if (length == 0 || std::strlen(text_b.get()) != length) return Pairing::apart;
    return std::memcmp(text_a.get(), text_b.get(), length - 1) == 0 ? Pairing::paired
                                                                    : Pairing::apart;
}

// The entry under construction; refusing releases it with its credentials.
class EntryBuilder {
  public:
    EntryBuilder()
        : entry_(TOLVkoblEntryNew()), tail_(entry_ != nullptr ? &entry_->creds : nullptr) {}
    EntryBuilder(const EntryBuilder &) = delete;
    EntryBuilder &operator=(const EntryBuilder &) = delete;
    ~EntryBuilder() { TOLVkoblEntryFree(entry_); }

    bool made() const { return entry_ != nullptr; }
    TOLVkoblEntry *entry() const { return entry_; }
    TOLVkoblEntry *release() {
        TOLVkoblEntry *entry = entry_;
        entry_ = nullptr;
        return entry;
    }
    // Appends at the kept tail, so an entry of n subjects is built in n steps.
    void add(TOLVkoblCred *cred) {
        *tail_ = cred;
        tail_ = &cred->next;
    }

  private:
    TOLVkoblEntry *entry_;
    TOLVkoblCred **tail_;
};

// One subject: the credential type and value name are the designator's two
// attributes, the value is the text before the designator.
bool read_subject(const xmlNode *subject, EntryBuilder &builder) {
    const xmlNode *match = subject->children;
    const xmlNode *value = match != nullptr ? match->children : nullptr;
    const xmlNode *designator = value != nullptr ? value->next : nullptr;
    if (designator == nullptr) return false;
    const xmlAttr *type_attr = first_attribute(designator);
    const xmlAttr *name_attr = second_attribute(designator);
    if (name_attr == nullptr) return false;

    NodeText type, name, text;
    if (!type.load(type_attr) || !name.load(name_attr) || !text.load(value)) return false;
    TOLVkoblCred *cred = TOLVkoblCredNew(type.get());
    if (cred == nullptr) return false;
    // An unknown value name leaves the credential without AURI, which no user
    // holds; only memory running out refuses the policy.
    if (TOLVkoblCredSetValue(cred, name.get(), text.get()) == TolvCredValue::no_memory) {
        TOLVkoblCredFree(cred);
        return false;
    }
    builder.add(cred);
    return true;
}

bool read_subjects(const xmlNode *subjects, EntryBuilder &builder) {
    for (const xmlNode *q = subjects->children; q != nullptr; q = q->next) {
        // libxml2 keeps the indentation that is an element's only content, as
        // in the empty Subjects written for an entry that names nobody; it is
        // no subject, and taking it for one would refuse such a policy.
        if (xmlIsBlankNode(const_cast<xmlNode *>(q))) continue;
        if (named(q, "AnySubject")) {
            // Only memory can keep this credential from being made, and a
            // subject lost that way must not quietly drop a Deny rule.
            TOLVkoblCred *cred = TOLVkoblCredNew("any-user");
            if (cred == nullptr) return false;
            builder.add(cred);
        } else if (!read_subject(q, builder)) {
            return false;
        }
    }
    return true;
}

enum class Effect { permit, deny, none };

// The rule's second attribute: "Permit", "Deny" or anything else.
bool effect_of(const xmlNode *rule, Effect &effect) {
    effect = Effect::none;
    const xmlAttr *attr = second_attribute(rule);
    if (attr == nullptr) return true;
    NodeText text;
    if (!text.load(attr)) return false;
    if (text.equals("Permit")) effect = Effect::permit;
    if (text.equals("Deny")) effect = Effect::deny;
    return true;
}

// Adds each action's permission name, matched against every table row, to
// the set that the rule's effect selects.
bool read_actions(const xmlNode *actions, Effect effect, EntryBuilder &builder) {
    if (effect == Effect::none) return true;
    for (const xmlNode *action = actions->children; action != nullptr; action = action->next) {
        const xmlNode *match = action->children;
        const xmlNode *value = match != nullptr ? match->children : nullptr;
        if (value == nullptr) continue;
        NodeText text;
        if (!text.load(value)) return false;
        if (text.get() == nullptr) continue;
        for (std::size_t i = 0; i < std::size(tolv_perm_syms) && tolv_perm_syms[i] != nullptr;
             ++i) {
            if (std::strcmp(text.get(), tolv_perm_syms[i]) != 0) continue;
            if (effect == Effect::permit)
                TOLVkoblEntryAllowPerm(builder.entry(), tolv_perm_vals[i]);
            else
                TOLVkoblEntryDenyPerm(builder.entry(), tolv_perm_vals[i]);
        }
    }
    return true;
}

// Reads the children of a rule's target. The second rule of a pair names the
// same subjects as the first, so its subjects are not read again.
bool read_rule_target(const xmlNode *rule, bool first_rule, EntryBuilder &builder) {
    Effect effect;
    if (!effect_of(rule, effect)) return false;
    for (const xmlNode *child = rule->children->children; child != nullptr; child = child->next) {
        if (named(child, "Subjects")) {
            if (first_rule && !read_subjects(child, builder)) return false;
        } else if (named(child, "Actions")) {
            if (!read_actions(child, effect, builder)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool has_target_with_children(const xmlNode *rule) {
    return rule->children != nullptr && rule->children->children != nullptr;
}

// One entry from `rule` and, when given, the neighbour that pairs with it.
// Null when the policy is refused.
TOLVkoblEntry *read_entry(const xmlNode *rule, const xmlNode *partner) {
    EntryBuilder builder;
    if (!builder.made()) return nullptr;
    if (has_target_with_children(rule)) {
        if (!read_rule_target(rule, true, builder)) return nullptr;
        if (partner != nullptr && has_target_with_children(partner) &&
            !read_rule_target(partner, false, builder))
            return nullptr;
    }
    return builder.release();
}

} // namespace

/* Reads the rules of a policy element into a new ACL, passing over its first
 * child (the policy target). Null when the policy is refused; nothing read
 * for it is kept then. The document and third argument are not read. */
TOLVkoblAcl *TOLVxacmlAclParse(struct _xmlDoc *, struct _xmlNode *policy, void *) {
    if (policy == nullptr) return nullptr;
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    if (acl == nullptr) return nullptr;
    TOLVkoblEntry **tail = &acl->entries;
    const xmlNode *current = policy->children != nullptr ? policy->children->next : nullptr;
    for (; current != nullptr; current = current->next) {
        const xmlNode *partner = nullptr;
        if (current->next != nullptr) {
            Pairing pairing = pairing_of(current, current->next);
            if (pairing == Pairing::no_memory) {
                TOLVkoblAclFree(acl);
                return nullptr;
            }
            if (pairing == Pairing::paired) partner = current->next;
        }
        if (named(current, "Rule")) {
            TOLVkoblEntry *entry = read_entry(current, partner);
            if (entry == nullptr) {
                TOLVkoblAclFree(acl);
                return nullptr;
            }
            *tail = entry;
            tail = &entry->next;
        }
        if (partner != nullptr) current = partner;
    }
    return acl;
}
