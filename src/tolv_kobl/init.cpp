// Library set-up and the process-wide variables a host may set: the
// diagnostics hook and the legacy debug stream.
#include "tolvanex.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

void (*TOLVerrorLogFunc)(const char *, int, int, const char *, ...) = nullptr;
FILE *debugfile = nullptr;

/* Prepares libxml2 once per process: blank text between elements is dropped
 * from every later parse, which the XACML reader's fixed positions rely on. */
int TOLVkoblInit(void) {
    xmlInitParser();
    xmlCheckVersion(LIBXML_VERSION);
    xmlKeepBlanksDefault(0);
    return 1;
}
