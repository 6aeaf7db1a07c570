/* SPDX-License-Identifier: Apache-2.0 */
/* A caller may include libxml2 as well: the header's tree types must be the
 * same types as libxml2's, with no clashing typedefs. */
#include <libxml/tree.h>

#include "tolvanex.h"

#include <stdlib.h>

int main(void) {
    struct _xmlDoc *doc = NULL;
    xmlDocPtr same = doc;
    xmlNodePtr node = NULL;
    struct _xmlNode *again = node;
    (void)same;
    (void)again;
    return TOLVkoblInit() == 1 ? EXIT_SUCCESS : EXIT_FAILURE;
}
