// SPDX-License-Identifier: Apache-2.0
// Writes an ACL as an XACML 1.0 policy about one resource: a Permit and a
// Deny rule per entry, combined with deny-overrides.
#include "tolvanex.h"

#include "common/xml_escape.h"
#include "tolv_kobl/perm_table.h"

#include <cstdio>
#include <iterator>

namespace {

// Macros rather than constants, because the templates below join them to neighbouring string
// literals at compile time. They are undefined again after the last template.
#define TOLV_XS_STRING "http://www.w3.org/2001/XMLSchema#string"
#define TOLV_XSI "http://www.w3.org/2001/XMLSchema-instance"

// Ends inside an open AttributeValue with no newline: string-equal compares the whole value, so an
// added blank would become part of the resource name. The subject and action heads end the same
// way. With deny-overrides a matching Deny rule wins wherever it stands, so the order of the rules
// does not matter.
constexpr const char kPolicyHead[] =
    "<Policy\txmlns=\"urn:oasis:names:tc:xacml:1.0:policy\"\n"
    "\txmlns:xsi=\"" TOLV_XSI "\"\n"
    "\txsi:schemaLocation=\"urn:oasis:names:tc:xacml:1.0:policy cs-xacml-schema-policy-01.xsd\"\n"
    "\tPolicyId=\"TolvanexPolicy\"\n"
    "\tRuleCombiningAlgId=\"urn:oasis:names:tc:xacml:1.0:rule-combining-algorithm:deny-"
    "overrides\">\n"
    "\n"
    "\t<Target>\n"
    "\t\t<Resources>\n"
    "\t\t\t<Resource>\n"
    "\t\t\t\t<ResourceMatch MatchId=\"urn:oasis:names:tc:xacml:1.0:function:string-equal\">\n"
    "\t\t\t\t\t<AttributeValue DataType=\"" TOLV_XS_STRING "\">";

constexpr const char kPolicyTargetTail[] =
    "</AttributeValue>\n"
    "\t\t\t\t\t<ResourceAttributeDesignator\n"
    "\t\t\t\t\t\tAttributeId=\"urn:oasis:names:tc:xacml:1.0:resource:resource-id\"\n"
    "\t\t\t\t\t\tDataType=\"" TOLV_XS_STRING "\"/>\n"
    "\t\t\t\t</ResourceMatch>\n"
    "\t\t\t</Resource>\n"
    "\t\t</Resources>\n"
    "\t\t<Subjects>\n"
    "\t\t\t<AnySubject/>\n"
    "\t\t</Subjects>\n"
    "\t\t<Actions>\n"
    "\t\t\t<AnyAction/>\n"
    "\t\t</Actions>\n"
    "\t</Target>\n"
    "\n";

constexpr const char kSubjectHead[] =
    "\t\t\t\t<Subject>\n"
    "\t\t\t\t\t<SubjectMatch MatchId=\"urn:oasis:names:tc:xacml:1.0:function:string-equal\">\n"
    "\t\t\t\t\t\t<AttributeValue DataType=\"" TOLV_XS_STRING "\">";

constexpr const char kSubjectTail[] = "</AttributeValue>\n"
                                      "\t\t\t\t\t\t<SubjectAttributeDesignator\n"
                                      "\t\t\t\t\t\t\tAttributeId=\"cred\"\n"
                                      "\t\t\t\t\t\t\tDataType=\"auri\"/>\n"
                                      "\t\t\t\t\t</SubjectMatch>\n"
                                      "\t\t\t\t</Subject>\n";

constexpr const char kActionHead[] =
    "\t\t\t\t<Action>\n"
    "\t\t\t\t\t<ActionMatch MatchId=\"urn:oasis:names:tc:xacml:1.0:function:string-equal\">\n"
    "\t\t\t\t\t\t<AttributeValue DataType=\"" TOLV_XS_STRING "\">";

constexpr const char kActionTail[] =
    "</AttributeValue>\n"
    "\t\t\t\t\t\t<ActionAttributeDesignator\n"
    "\t\t\t\t\t\t\tAttributeId=\"urn:oasis:names:tc:xacml:1.0:action:action-id\"\n"
    "\t\t\t\t\t\t\tDataType=\"" TOLV_XS_STRING "\"/>\n"
    "\t\t\t\t\t</ActionMatch>\n"
    "\t\t\t\t</Action>\n";

#undef TOLV_XS_STRING
#undef TOLV_XSI

// Takes arrays only, so the length is known at compile time. N counts the closing null, which must
// not reach the file: "</Policy>\n" has N = 11 and writes 10 bytes.
template <std::size_t N> void put(std::FILE *stream, const char (&text)[N]) {
    std::fwrite(text, 1, N - 1, stream);
}

// One rule of an entry: the entry's subjects and the action blocks of `perms`.
void print_rule(const TOLVkoblEntry *entry, std::FILE *stream, int number, TOLVkoblPerm perms,
                bool permit) {
    // The letter keeps the two rules of one entry apart: entry 2 with both masks set gives Entry2A
    // and Entry2D.
    std::fprintf(stream, "\t<Rule RuleId=\"Entry%d%c\" Effect=\"%s\">\n", number,
                 permit ? 'A' : 'D', permit ? "Permit" : "Deny");
    put(stream, "\t\t<Target>\n\t\t\t<Subjects>\n");
    for (const TOLVkoblCred *cred = entry->creds; cred != nullptr; cred = cred->next)
        TOLVxacmlCredPrint(cred, stream);
    // A combined value such as 3 can pass the mask test below, but TOLVxacmlPermPrint finds no row
    // equal to it and writes nothing. The actions come out in ascending order of value.
    put(stream, "\t\t\t</Subjects>\n\t\t\t<Actions>\n");
    // Only exact single-permission values are written, so bits above the
    // five permissions never reach the output.
    for (TOLVkoblPerm value = 1; value <= TOLV_PERM_ADMIN; ++value)
        if ((value & perms) != 0) TOLVxacmlPermPrint(value, stream);
    put(stream, "\t\t\t</Actions>\n\t\t</Target>\n\t</Rule>\n");
}

} // namespace

// A null argument gives 0 before anything is written. An ACL without entries still gives a
// complete policy, just without rules. The XML declaration is left to the caller, as
// TOLVxacmlAclSave does.
int TOLVxacmlAclPrint(const TOLVkoblAcl *acl, FILE *stream, const char *resource) {
    if (acl == nullptr || stream == nullptr || resource == nullptr) return 0;
    put(stream, kPolicyHead);
    tolv::xml_escape_write(stream, resource);
    put(stream, kPolicyTargetTail);
    // Counts entries, not rules: an entry with both masks zero writes nothing but uses up its
    // number, so the ids can go from Entry1A to Entry3A.
    int number = 1;
    for (const TOLVkoblEntry *entry = acl->entries; entry != nullptr; entry = entry->next)
        TOLVxacmlEntryPrint(entry, stream, number++);
    put(stream, "</Policy>\n");
    return 1;
}

// Returns 1 even when both masks are zero and no rule is written. A permission that is both
// allowed and denied appears in both rules, and the policy's combining algorithm then denies it.
int TOLVxacmlEntryPrint(const TOLVkoblEntry *entry, FILE *stream, int number) {
    if (entry == nullptr || stream == nullptr) return 0;
    if (entry->allowed != 0) print_rule(entry, stream, number, entry->allowed, true);
    if (entry->denied != 0) print_rule(entry, stream, number, entry->denied, false);
    return 1;
}

int TOLVxacmlCredPrint(const TOLVkoblCred *cred, FILE *stream) {
    if (cred == nullptr || stream == nullptr) return 0;
    // AnySubject makes the rule apply to everyone. TOLVxacmlAclSave refuses such a credential in
    // any entry that writes a rule, so this branch is reached only by printing directly.
    if (cred->auri == nullptr) {
        put(stream, "\t\t\t\t<AnySubject/>\n");
        return 1;
    }
    put(stream, kSubjectHead);
    tolv::xml_escape_write(stream, cred->auri);
    put(stream, kSubjectTail);
    return 1;
}

int TOLVxacmlPermPrint(TOLVkoblPerm perm, FILE *stream) {
    if (stream == nullptr) return 0;
    const bool written = tolv::visit_perm_rows(
        [&](const char *name, TOLVkoblPerm value) {
            // Equality, not a mask test: a combination of permissions matches no row and the
            // function returns 0. The true below is what makes it return 1.
            if (value != perm) return false;
            put(stream, kActionHead);
            std::fputs(name, stream);
            put(stream, kActionTail);
            return true;
        },
        tolv::kPermRowNone + 1);
    return written ? 1 : 0;
}
