/* SPDX-License-Identifier: Apache-2.0 */
/* The start-up peer of a command that reads XML: a program that only opens
 * libxml2 (linked to it, checking its version) and otherwise does nothing. */
#include <libxml/parser.h>

int main(void) {
    LIBXML_TEST_VERSION
    return 0;
}
