// Library set-up: libxml2 prepared once per process.
#include "tolvanex.h"

#include "common/xml_load.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

/* Prepares libxml2 once per process: blank text between elements is dropped
 * from every later parse of the library's in every thread, and from the
 * calling thread's own parses as libxml2 keeps that setting per thread. */
int TOLVkoblInit(void) {
    xmlInitParser();
    xmlCheckVersion(LIBXML_VERSION);
    xmlKeepBlanksDefault(0);
    tolv::drop_blank_text();
    return 1;
}
