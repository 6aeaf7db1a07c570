// SPDX-License-Identifier: Apache-2.0
// Reads an XACML policy, already parsed into a tree, into an ACL. The walk
// follows fixed positions among the nodes that are not blank text, so a
// policy reads the same whether or not its indentation was kept; a rule's
// Permit and Deny halves become one entry. What the reader cannot read where
// it may deny refuses the whole policy rather than reading it weaker.
#include "common/node_text.h"
#include "tolv_kobl/perm_table.h"
#include "tolv_kobl/records.h"

#include "common/entry_lines.h"
#include "common/lint_sink.h"

#include <cstring>
#include <iterator>

#include <libxml/tree.h>

namespace {

bool named(const xmlNode *node, const char *name) {
    return node->name != nullptr &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// Indentation is kept or dropped depending on how the tree was parsed; it
// never counts as a position.
bool is_blank(const xmlNode *node) {
    return xmlIsBlankNode(const_cast<xmlNode *>(node)) != 0;
}

const xmlNode *skip_blanks(const xmlNode *node) {
    while (node != nullptr && is_blank(node))
        node = node->next;
    return node;
}

const xmlNode *first_child(const xmlNode *node) {
    return node != nullptr ? skip_blanks(node->children) : nullptr;
}

const xmlNode *next_sibling(const xmlNode *node) {
    return node != nullptr ? skip_blanks(node->next) : nullptr;
}

using tolv::NodeText;

const xmlAttr *first_attribute(const xmlNode *node) {
    return node->type == XML_ELEMENT_NODE ? node->properties : nullptr;
}

const xmlAttr *second_attribute(const xmlNode *node) {
    const xmlAttr *first = first_attribute(node);
    return first != nullptr ? first->next : nullptr;
}

// The rule id (first attribute) and effect (second attribute) of a rule. A
// rule without both, or with an effect other than Permit and Deny, cannot be
// read faithfully: it may be a Deny the reader would lose.
enum class Effect { permit, deny };

struct RuleHead {
    const xmlNode *rule = nullptr;
    Effect effect = Effect::permit;
};

bool read_head(const xmlNode *rule, RuleHead &head) {
    const xmlAttr *attr = second_attribute(rule);
    if (attr == nullptr) {
        TOLV_LINT(rule, TOLV_LINT_ERROR, "rule-effect",
                  "<Rule> without a second attribute, "
                  "its Effect: it may be a Deny, so the policy is refused");
        return false;
    }
    NodeText text;
    if (!text.load(attr)) return false;
    if (text.equals("Permit"))
        head.effect = Effect::permit;
    else if (text.equals("Deny"))
        head.effect = Effect::deny;
    else {
        TOLV_LINT(rule, TOLV_LINT_ERROR, "rule-effect",
                  "the effect '%s' is neither Permit nor Deny: it may be a Deny, so the policy "
                  "is refused",
                  text.get() != nullptr ? text.get() : "");
        return false;
    }
    head.rule = rule;
    return true;
}

enum class Pairing { apart, paired, no_memory };

// Rule ids pair when equally long, not empty, and alike in everything but
// the last character: Entry7A with Entry7D.
Pairing ids_pair(const xmlNode *a, const xmlNode *b) {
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

// The first child of a rule, whatever its name, when it has children.
const xmlNode *target_of(const xmlNode *rule) {
    const xmlNode *target = first_child(rule);
    return first_child(target) != nullptr ? target : nullptr;
}

// Credentials under construction; released with whatever was appended
// unless handed on.
class CredList {
  public:
    CredList() = default;
    CredList(const CredList &) = delete;
    CredList &operator=(const CredList &) = delete;
    ~CredList() {
        while (head_ != nullptr) {
            TOLVkoblCred *next = head_->next;
            TOLVkoblCredFree(head_);
            head_ = next;
        }
    }
    // Appends at the kept tail, so a list of n subjects is built in n steps.
    void add(TOLVkoblCred *cred) {
        *tail_ = cred;
        tail_ = &cred->next;
    }
    const TOLVkoblCred *head() const { return head_; }
    TOLVkoblCred *release() {
        TOLVkoblCred *head = head_;
        head_ = nullptr;
        tail_ = &head_;
        return head;
    }

  private:
    TOLVkoblCred *head_ = nullptr;
    TOLVkoblCred **tail_ = &head_;
};

const char *auri_or_empty(const TOLVkoblCred *cred) {
    return cred->auri != nullptr ? cred->auri : "";
}

bool same_credentials(const TOLVkoblCred *a, const TOLVkoblCred *b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
        if (std::strcmp(auri_or_empty(a), auri_or_empty(b)) != 0) return false;
    return a == nullptr && b == nullptr;
}

// One subject: the credential type and value name are the designator's two
// attributes, the value is the text before the designator.
bool read_subject(const xmlNode *subject, CredList &creds) {
    const xmlNode *value = first_child(first_child(subject));
    const xmlNode *designator = next_sibling(value);
    const xmlAttr *name_attr = designator != nullptr ? second_attribute(designator) : nullptr;
    if (name_attr == nullptr) {
        TOLV_LINT(subject, TOLV_LINT_ERROR, "subject-form",
                  "%s is not a subject match holding a value and a designator with two "
                  "attributes (type and value name)",
                  tolv::lint::node_label(subject));
        return false;
    }
    const xmlAttr *type_attr = first_attribute(designator);

    NodeText type, name, text;
    if (!type.load(type_attr) || !name.load(name_attr) || !text.load(value)) return false;
    TOLVkoblCred *cred = TOLVkoblCredNew(type.get());
    // Null from a known type means memory ran out, which is no fault of the file.
    if (cred == nullptr && !tolv::lint::is_credential_type(type.get())) {
        TOLV_LINT(designator, TOLV_LINT_ERROR, "unknown-subject-type",
                  "unknown subject type '%s'%s", type.get() != nullptr ? type.get() : "",
                  type.equals("cred") ? ": the XACML writer puts it for a credential with an "
                                        "AURI, which no reader reads back"
                                      : "");
        return false;
    }
    if (cred == nullptr) return false;
    // An unknown value name leaves the credential without AURI, which no user
    // holds; only memory running out refuses the policy.
    if (tolv::set_cred_value(cred, name.get(), text.get()) == tolv::CredValue::no_memory) {
        TOLVkoblCredFree(cred);
        return false;
    }
    if (tolv::lint::Sink *sink = tolv::lint::active())
        tolv::lint::value_read(*sink, designator, type.get(), name.get(), text.get(), cred->auri);
    creds.add(cred);
    return true;
}

bool read_subjects(const xmlNode *subjects, CredList &creds) {
    for (const xmlNode *q = first_child(subjects); q != nullptr; q = next_sibling(q)) {
        if (named(q, "AnySubject")) {
            // Only memory can keep this credential from being made, and a
            // subject lost that way must not quietly drop a Deny rule.
            TOLVkoblCred *cred = TOLVkoblCredNew("any-user");
            if (cred == nullptr) return false;
            creds.add(cred);
        } else if (!read_subject(q, creds)) {
            return false;
        }
    }
    return true;
}

// Every subject a rule target names, in document order. False when the
// policy is refused: a subject that cannot be read, or a child of the target
// that is neither Subjects nor Actions.
bool read_rule_subjects(const xmlNode *target, CredList &creds) {
    for (const xmlNode *child = first_child(target); child != nullptr;
         child = next_sibling(child)) {
        if (named(child, "Subjects")) {
            if (!read_subjects(child, creds)) return false;
        } else if (!named(child, "Actions")) {
            TOLV_LINT(child, TOLV_LINT_ERROR, "rule-target",
                      "%s in a rule target, which may hold only <Subjects> and <Actions>",
                      tolv::lint::node_label(child));
            return false;
        }
    }
    return true;
}

// Adds each action's permission to the set the effect selects. A Permit
// action the reader cannot name (AnyAction, a comment, a missing match or
// value, an unknown name) adds nothing, which grants less; a Deny one
// refuses the policy, since it may deny anything.
bool read_actions(const xmlNode *actions, Effect effect, TOLVkoblEntry *entry) {
    for (const xmlNode *action = first_child(actions); action != nullptr;
         action = next_sibling(action)) {
        const xmlNode *value = first_child(first_child(action));
        NodeText text;
        if (value != nullptr && !text.load(value)) return false;
        bool matched = false;
        if (text.get() != nullptr)
            tolv::visit_perm_rows([&](const char *name, TOLVkoblPerm bits) {
                if (std::strcmp(text.get(), name) != 0) return false;
                matched = true;
                if (effect == Effect::permit)
                    TOLVkoblEntryAllowPerm(entry, bits);
                else
                    TOLVkoblEntryDenyPerm(entry, bits);
                return false;
            });
        if (!matched && effect == Effect::deny) {
            TOLV_LINT(action, TOLV_LINT_ERROR, "unknown-permission",
                      "the Deny action '%s' names no permission, so what it denies is unknown",
                      text.get() != nullptr ? text.get() : "");
            return false;
        }
        if (!matched)
            TOLV_LINT(action, TOLV_LINT_WARNING, "unknown-permission",
                      "the Permit action '%s' names no permission and grants nothing",
                      text.get() != nullptr ? text.get() : "");
    }
    return true;
}

// A Deny rule must hold an Actions element: a target without one matches
// every action, which an entry cannot say. An empty one, as the writer
// writes for a set of bits past the five permissions, matches none.
bool read_rule_actions(const xmlNode *target, Effect effect, TOLVkoblEntry *entry) {
    bool has_actions = false;
    for (const xmlNode *child = first_child(target); child != nullptr;
         child = next_sibling(child)) {
        if (!named(child, "Actions")) continue;
        has_actions = true;
        if (!read_actions(child, effect, entry)) return false;
    }
    if (!has_actions && effect == Effect::deny)
        TOLV_LINT(target, TOLV_LINT_ERROR, "deny-everything",
                  "a Deny rule without Actions would deny every request");
    return has_actions || effect == Effect::permit;
}

// A new entry from `first` and, when given, the Deny rule paired with it
// (whose subjects are known to be the same). Null when the policy is refused.
TOLVkoblEntry *read_entry(const RuleHead &first, CredList &subjects, const RuleHead *second) {
    TOLVkoblEntry *entry = TOLVkoblEntryNew();
    if (entry == nullptr) return nullptr;
    entry->creds = subjects.release();
    const xmlNode *target = target_of(first.rule);
    bool read = target == nullptr || read_rule_actions(target, first.effect, entry);
    if (read && second != nullptr)
        read = read_rule_actions(target_of(second->rule), Effect::deny, entry);
    if (!read) {
        TOLVkoblEntryFree(entry);
        return nullptr;
    }
    return entry;
}

// Reads the rule `current` and, when the next child is the Deny half of the
// same entry, that one too; `current` moves to the last rule read.
TOLVkoblEntry *read_rules(const xmlNode *&current) {
    RuleHead first;
    if (!read_head(current, first)) return nullptr;
    const xmlNode *target = target_of(first.rule);
    // A Deny rule with nothing to match denies every request.
    if (first.effect == Effect::deny && target == nullptr) {
        TOLV_LINT(current, TOLV_LINT_ERROR, "deny-everything",
                  "a Deny rule with an empty target would deny every request");
        return nullptr;
    }
    CredList subjects;
    if (target != nullptr && !read_rule_subjects(target, subjects)) return nullptr;

    RuleHead second;
    const xmlNode *next = next_sibling(current);
    bool paired = false;
    if (first.effect == Effect::permit && next != nullptr && named(next, "Rule")) {
        Pairing pairing = ids_pair(first.rule, next);
        if (pairing == Pairing::no_memory) return nullptr;
        // The Deny half is read when the loop reaches it unless it pairs here.
        if (pairing == Pairing::paired && read_head(next, second) &&
            second.effect == Effect::deny) {
            // An empty Permit half once made its Deny half go unread.
            const xmlNode *second_target = target_of(next);
            if (target == nullptr || second_target == nullptr) {
                TOLV_LINT(target == nullptr ? current : next, TOLV_LINT_ERROR, "empty-rule",
                          "a rule of the pair %s has an empty target",
                          target == nullptr ? "it starts" : "it ends");
                return nullptr;
            }
            CredList second_subjects;
            if (!read_rule_subjects(second_target, second_subjects)) return nullptr;
            paired = same_credentials(subjects.head(), second_subjects.head());
        }
    }
    TOLVkoblEntry *entry = read_entry(first, subjects, paired ? &second : nullptr);
    if (entry != nullptr && paired) current = next;
    return entry;
}

// The policy's target narrows whom and what the whole policy is about; the
// reader applies the rules to every subject and action, so a target that
// names anything but any subject and any action would be read wider than it
// is. Its resources name the file the policy guards and are not read.
bool target_is_any(const xmlNode *target) {
    for (const xmlNode *part = first_child(target); part != nullptr; part = next_sibling(part)) {
        const char *any = named(part, "Subjects")  ? "AnySubject"
                          : named(part, "Actions") ? "AnyAction"
                                                   : nullptr;
        if (any == nullptr) continue;
        for (const xmlNode *match = first_child(part); match != nullptr;
             match = next_sibling(match))
            if (!named(match, any)) {
                TOLV_LINT(match, TOLV_LINT_ERROR, "policy-target",
                          "%s in the policy's target narrows the whole policy, which the reader "
                          "cannot apply, so the policy is refused",
                          tolv::lint::node_label(match));
                return false;
            }
    }
    return true;
}

// A Deny rule taken for the policy's target would be a denial lost.
bool first_child_may_be_passed_over(const xmlNode *first) {
    if (named(first, "Target")) return target_is_any(first);
    if (!named(first, "Rule")) return true;
    RuleHead head;
    if (!read_head(first, head)) return false;
    if (head.effect == Effect::deny) {
        TOLV_LINT(first, TOLV_LINT_ERROR, "deny-passed-over",
                  "a Deny rule stands where the policy's target belongs and would be passed "
                  "over, so the policy is refused");
        return false;
    }
    return true;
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
    tolv::EntryLines *lines = tolv::listening_entry_lines();
    if (lines != nullptr) lines->restart();
    if (const xmlNode *target = first_child(policy); target != nullptr) {
        if (!first_child_may_be_passed_over(target)) {
            TOLVkoblAclFree(acl);
            return nullptr;
        }
        if (!named(target, "Target"))
            TOLV_LINT(target, TOLV_LINT_WARNING, "passed-over",
                      "the first child of <Policy>, %s, is taken for its target and passed over",
                      tolv::lint::node_label(target));
    }
    for (const xmlNode *current = next_sibling(first_child(policy)); current != nullptr;
         current = next_sibling(current)) {
        if (named(current, "Target") && !target_is_any(current)) {
            TOLVkoblAclFree(acl);
            return nullptr;
        }
        if (!named(current, "Rule")) {
            TOLV_LINT(current, TOLV_LINT_WARNING, "passed-over",
                      "%s in <Policy> is not a rule and is passed over",
                      tolv::lint::node_label(current));
            continue;
        }
        const xmlNode *first_rule = current;
        TOLVkoblEntry *entry = read_rules(current);
        if (entry == nullptr) {
            TOLVkoblAclFree(acl);
            return nullptr;
        }
        if (tolv::lint::Sink *sink = tolv::lint::active())
            tolv::lint::entry_read(*sink, first_rule);
        if (lines != nullptr) lines->note(xmlGetLineNo(first_rule));
        *tail = entry;
        tail = &entry->next;
    }
    return acl;
}
