// SPDX-License-Identifier: Apache-2.0
// Writes a credential as the "cred" element of the ACL language.
#include "tolv_kobl/kobl_internal.h"

#include "common/xml_escape.h"

int TOLVkoblCredPrint(const TOLVkoblCred *cred, FILE *stream) {
    if (cred == nullptr || stream == nullptr || cred->auri == nullptr || cred->auri[0] == '\0')
        return 0;
    std::fputs("<cred>\n<auri>", stream);
    tolv::xml_escape_write(stream, cred->auri);
    std::fputs("</auri>\n", stream);
    if (cred->nist_loa > 0) std::fprintf(stream, "<nist-loa>%d</nist-loa>\n", cred->nist_loa);
    if (cred->delegation > 0)
        std::fprintf(stream, "<delegation>%d</delegation>\n", cred->delegation);
    std::fputs("</cred>\n", stream);
    return 1;
}
