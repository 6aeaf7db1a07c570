// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the invariant "no refused or weaker reading" of the XACML
// reader: a random policy, built from the input, is either refused or read
// into entries that never grant a user more than a plain model of XACML 1.0
// deny-overrides gives for the policy's rules. The model reads a rule's
// subjects as this library's policies mean them (the user holds every one
// named) and ignores the policy's own target, which the reader passes over.
#include "fuzz_support.h"

#include "tolvanex.h"

#include <array>
#include <vector>

using namespace tolv_fuzz;

namespace {

// The subjects a rule may name; each is held by the users the model says.
struct SubjectKind {
    const char *xml;  // null: AnySubject
    const char *auri; // what a user holds to match it; null: nobody
    bool readable;    // false: the reader refuses it
};

std::string subject_xml(const char *type, const char *name, const char *value) {
    return std::string("<Subject><SubjectMatch MatchId=\"string-equal\"><AttributeValue>") + value +
           "</AttributeValue><SubjectAttributeDesignator AttributeId=\"" + type + "\" DataType=\"" +
           name + "\"/></SubjectMatch></Subject>";
}

const std::array<SubjectKind, 7> kSubjects = {{
    {nullptr, "", true},
    {"person|dn|/C=XY/CN=A", "dn:/C=XY/CN=A", true},
    {"person|dn|/C=XY/CN=B", "dn:/C=XY/CN=B", true},
    {"voms|fqan|/vo", "fqan:/vo", true},
    {"person|email|a@b", nullptr, true},
    {"cred|auri|dn:/C=XY/CN=A", nullptr, false},
    {"broken", nullptr, false},
}};

// Action children: a permission's name, or something the reader may not know.
const std::array<const char *, 10> kActions = {"read", "exec", "list", "write",  "admin",
                                               "none", "Read", "@any", "@empty", "@comment"};

struct Rule {
    bool is_rule = true;    // false: another element with the same attributes
    bool id_first = true;   // RuleId before Effect
    int attributes = 2;     // how many of the two are written
    std::string id, effect; // "Permit", "Deny" or anything else
    int shape = 2;          // 0: no children, 1: empty target, 2: target with children
    std::vector<std::vector<int>> subjects; // each Subjects element's subjects
    std::vector<std::vector<int>> actions;  // each Actions element's action children
    bool odd_child = false;                 // a Resources element in the target
};

const std::array<const char *, 7> kIds = {"E1A", "E1D", "E2A", "E2D", "rule1", "rule2", ""};
const std::array<const char *, 4> kEffects = {"Permit", "Deny", "permit", "Other"};

Rule make_rule(Bytes &in) {
    Rule r;
    const uint8_t a = in.byte(), b = in.byte();
    r.is_rule = (a & 15) != 0;
    r.id_first = (a & 16) == 0;
    r.attributes = (a & 96) == 96 ? (a >> 7) : 2;
    r.id = kIds[b % kIds.size()];
    r.effect = kEffects[(b >> 3) % 8 < 6 ? (b >> 3) % 2 : 2 + (b >> 6) % 2];
    const uint8_t c = in.byte();
    r.shape = c % 8 == 0 ? 0 : c % 8 == 1 ? 1 : 2;
    r.odd_child = (c & 8) != 0 && (c & 16) != 0 && (c & 32) != 0;
    const int subjects_elements = (c >> 6) % 3;
    for (int i = 0; i < subjects_elements; ++i) {
        std::vector<int> list;
        for (int n = in.byte() % 4; n > 0; --n)
            list.push_back(in.byte() % static_cast<int>(kSubjects.size()));
        r.subjects.push_back(list);
    }
    const int actions_elements = in.byte() % 3;
    for (int i = 0; i < actions_elements; ++i) {
        std::vector<int> list;
        for (int n = in.byte() % 4; n > 0; --n) {
            const uint8_t v = in.byte();
            // Mostly permission names, so that rules grant and deny.
            list.push_back(v % 4 != 0 ? (v >> 2) % 5
                                      : (v >> 2) % static_cast<int>(kActions.size()));
        }
        r.actions.push_back(list);
    }
    return r;
}

std::string render_subject(int kind) {
    const SubjectKind &k = kSubjects[static_cast<std::size_t>(kind)];
    if (k.xml == nullptr) return "<AnySubject/>";
    std::string fields = k.xml;
    if (fields == "broken")
        return "<Subject><SubjectMatch><AttributeValue>x</AttributeValue></SubjectMatch>"
               "</Subject>";
    const std::size_t p1 = fields.find('|'), p2 = fields.find('|', p1 + 1);
    return subject_xml(fields.substr(0, p1).c_str(), fields.substr(p1 + 1, p2 - p1 - 1).c_str(),
                       fields.substr(p2 + 1).c_str());
}

std::string render_action(int kind, const std::string &gap) {
    const std::string name = kActions[static_cast<std::size_t>(kind)];
    if (name == "@any") return "<AnyAction/>";
    if (name == "@empty") return "<Action/>";
    if (name == "@comment") return "<!-- an action -->";
    return "<Action>" + gap + "<ActionMatch MatchId=\"string-equal\">" + gap + "<AttributeValue>" +
           name + "</AttributeValue>" + gap +
           "<ActionAttributeDesignator AttributeId=\"action-id\"/>" + gap + "</ActionMatch>" + gap +
           "</Action>";
}

std::string render(const Rule &r, const std::string &gap) {
    const char *tag = r.is_rule ? "Rule" : "Note";
    std::string attrs;
    const std::string id = " RuleId=\"" + r.id + "\"", effect = " Effect=\"" + r.effect + "\"";
    if (r.attributes >= 1) attrs += r.id_first ? id : effect;
    if (r.attributes >= 2) attrs += r.id_first ? effect : id;
    std::string out = std::string("<") + tag + attrs;
    if (r.shape == 0) return out + "/>" + gap;
    out += ">" + gap + "<Target>" + gap;
    if (r.shape == 2) {
        for (const auto &list : r.subjects) {
            out += "<Subjects>";
            for (int s : list)
                out += gap + render_subject(s);
            out += "</Subjects>" + gap;
        }
        for (const auto &list : r.actions) {
            out += "<Actions>";
            for (int a : list)
                out += gap + render_action(a, gap);
            out += "</Actions>" + gap;
        }
        if (r.odd_child) out += "<Resources/>" + gap;
    }
    return out + "</Target>" + gap + "</" + tag + ">" + gap;
}

// The users the decisions are checked for: the credentials each holds.
const std::array<std::vector<const char *>, 5> kUsers = {{
    {},
    {"dn:/C=XY/CN=A"},
    {"dn:/C=XY/CN=B"},
    {"dn:/C=XY/CN=A", "fqan:/vo"},
    {"dn:/C=XY/CN=C", "fqan:/vo"},
}};

bool holds(const std::vector<const char *> &user, int kind) {
    const char *auri = kSubjects[static_cast<std::size_t>(kind)].auri;
    if (auri == nullptr) return false;
    if (auri[0] == '\0') return true;
    for (const char *c : user)
        if (std::strcmp(c, auri) == 0) return true;
    return false;
}

enum class Match { no, yes, unknown };

// Whether a rule's target matches the user and action `perm` (a table row's
// name): an absent part of the target matches all; a Deny rule's action the
// model cannot read makes the rule's outcome unknown.
Match matches(const Rule &r, const std::vector<const char *> &user, const char *perm) {
    if (r.shape != 2) return Match::yes;
    for (const auto &list : r.subjects)
        for (int s : list)
            if (!holds(user, s)) return Match::no;
    if (r.actions.empty()) return Match::yes;
    Match m = Match::no;
    for (const auto &list : r.actions)
        for (int a : list) {
            const std::string name = kActions[static_cast<std::size_t>(a)];
            if (name == "@any" || name == perm) return Match::yes;
            // An action without a value: in a Permit rule it grants nothing
            // the model relies on; in a Deny rule it may deny this request.
            if (name == "@empty" && r.effect == "Deny") m = Match::unknown;
        }
    return m;
}

// Whether a rule is one XACML can evaluate at all; any other makes the
// policy's decision Indeterminate, which grants nothing. A rule whose target
// matches resources is not decided here either. Only a target with children
// has subjects.
bool well_formed(const Rule &r) {
    if (r.attributes < 2 || (r.effect != "Permit" && r.effect != "Deny")) return false;
    if (r.shape != 2) return true;
    if (r.odd_child) return false;
    for (const auto &list : r.subjects)
        for (int s : list)
            if (!kSubjects[static_cast<std::size_t>(s)].readable) return false;
    return true;
}

// deny-overrides over the rules: Permit when some rule permits and none
// denies or is indeterminate for the request.
bool model_permits(const std::vector<Rule> &rules, const std::vector<const char *> &user,
                   const char *perm) {
    bool permitted = false;
    for (const Rule &r : rules) {
        if (!r.is_rule) continue;
        if (!well_formed(r)) return false;
        const Match m = matches(r, user, perm);
        if (m == Match::no) continue;
        if (m == Match::unknown) return false;
        if (r.effect == "Deny") return false;
        permitted = true;
    }
    return permitted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size > 4096) return 0;
    Bytes in(data, size);
    const uint8_t layout = in.byte();
    const std::string gap = (layout & 1) != 0 ? "\n  " : "";
    std::vector<Rule> rules;
    for (int n = in.byte() % 7; n > 0; --n)
        rules.push_back(make_rule(in));
    std::string xml = "<?xml version=\"1.0\"?>\n<Policy PolicyId=\"p\">" + gap;
    // The policy's first child is its target, whatever it is.
    xml += (layout & 2) != 0 ? "<Target/>" + gap : "<!-- target -->" + gap;
    for (const Rule &r : rules)
        xml += render(r, gap);
    xml += "</Policy>\n";

    // Blank text kept or dropped, as any thread's parse may leave it.
    xmlDoc *doc = parse_xml(xml, (layout & 4) != 0);
    FUZZ_CHECK(doc != nullptr, "not well-formed:\n%s", xml.c_str());
    TOLVkoblAcl *acl = TOLVxacmlAclParse(doc, xmlDocGetRootElement(doc), nullptr);
    xmlFreeDoc(doc);
    if (acl == nullptr) return 0; // refusing is always allowed

    const char *perms[] = {"read", "exec", "list", "write", "admin"};
    for (const auto &creds : kUsers) {
        TOLVkoblUser *user = nullptr;
        for (const char *auri : creds) {
            TOLVkoblCred *cred = TOLVkoblCredCreate(auri, nullptr);
            if (user == nullptr)
                user = TOLVkoblUserNew(cred);
            else
                TOLVkoblUserAddCred(user, cred);
        }
        const TOLVkoblPerm granted = TOLVkoblAclTestUser(acl, user);
        for (int i = 0; i < 5; ++i) {
            if ((granted & (1 << i)) == 0) continue;
            FUZZ_CHECK(model_permits(rules, creds, perms[i]),
                       "the reader grants %s to user %zu that the policy does not\n%s", perms[i],
                       static_cast<std::size_t>(&creds - kUsers.data()), xml.c_str());
        }
        TOLVkoblUserFree(user);
    }
    TOLVkoblAclFree(acl);
    return 0;
}
