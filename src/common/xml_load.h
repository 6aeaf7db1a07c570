// The one loader of local XML files that both ACL loaders use: no network,
// no external DTD or entity, regular files only, never blocking on open.
#ifndef TOLV_COMMON_XML_LOAD_H
#define TOLV_COMMON_XML_LOAD_H

#include <libxml/tree.h>

namespace tolv {

// Parses the regular file `filename` into a document, or null when it is not
// a readable regular file or not well-formed. Blank text between elements is
// kept or dropped as the calling thread's libxml2 default says, as
// xmlParseFile does; entity substitution, DTD loading and validation stay off
// whatever the process-wide defaults, and nothing is fetched from the network.
// The caller releases the document with xmlFreeDoc.
xmlDoc *xml_load_local_file(const char *filename) noexcept;

// The same load through libxml2's public reader alone: the route of the
// releases the loader does not drive directly, and the tests' yardstick.
xmlDoc *xml_load_local_file_public(const char *filename) noexcept;

} // namespace tolv

#endif
