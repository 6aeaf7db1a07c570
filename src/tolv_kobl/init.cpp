// SPDX-License-Identifier: Apache-2.0
// Library set-up: libxml2 prepared once per process.
#include "tolvanex.h"

#include "common/xml_load.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

/* Prepares libxml2 once per process: blank text between elements is dropped
 * from every later parse of the library's in every thread, and, as the
 * interface has always said, from the calling thread's own parses, libxml2
 * keeping that setting per thread (a setting libxml2 2.12 deprecates but
 * keeps; hosts may rely on it). */
int TOLVkoblInit(void) {
    xmlInitParser();
    xmlCheckVersion(LIBXML_VERSION);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    xmlKeepBlanksDefault(0);
#pragma GCC diagnostic pop
    tolv::drop_blank_text();
    return 1;
}
