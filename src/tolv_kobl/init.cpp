// Library set-up: libxml2 prepared once per process.
#include "tolvanex.h"

#include "common/xml_load.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

/* Prepares libxml2 once per process: blank text between elements is dropped
 * from every later parse of the library's in every thread. The host's own
 * parses keep libxml2's settings, which the library leaves as they are. */
int TOLVkoblInit(void) {
    xmlInitParser();
    xmlCheckVersion(LIBXML_VERSION);
    tolv::drop_blank_text();
    return 1;
}
