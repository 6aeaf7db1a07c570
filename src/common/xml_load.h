// The one loader of local XML files that both ACL loaders use: no network,
// no external DTD, no declared entity, regular files only, never blocking on
// open, nothing printed.
#ifndef TOLV_COMMON_XML_LOAD_H
#define TOLV_COMMON_XML_LOAD_H

#include <libxml/tree.h>

namespace tolv {

// Parses the regular file `filename` into a document, or null when it is not
// a readable regular file or not well-formed, or when it declares an entity
// or refers to one that is not predefined (the parse stops at the first such
// declaration, so its cost stays that of reading the file; predefined
// entities and character references are read as usual). Blank text between
// elements is dropped in every thread once TOLVkoblInit has run (see
// drop_blank_text), else kept or dropped as the calling thread's libxml2
// default says. Entity substitution, DTD loading and validation stay off
// whatever the process-wide defaults, nothing is fetched from the network,
// and no message reaches standard error. The caller releases the document
// with xmlFreeDoc.
xmlDoc *xml_load_local_file(const char *filename) noexcept;

// Records, for the whole process, that the library's own parses drop blank
// text between elements. libxml2 keeps its own such setting per thread.
void drop_blank_text() noexcept;

} // namespace tolv

#endif
