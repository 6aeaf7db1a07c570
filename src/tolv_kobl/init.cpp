// Library set-up and the process-wide variables a host may set: the
// diagnostics hook and the legacy debug stream.
#include "tolvanex.h"

#include "common/xml_load.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

void (*TOLVerrorLogFunc)(const char *, int, int, const char *, ...) = nullptr;
FILE *debugfile = nullptr;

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
