// SPDX-License-Identifier: Apache-2.0
// The one loader of local XML files that both ACL loaders use: no network,
// no external DTD, no declared entity, regular files only, never blocking on
// open, nothing printed.
#ifndef TOLV_COMMON_XML_LOAD_H
#define TOLV_COMMON_XML_LOAD_H

#include <sys/stat.h>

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
// no message reaches standard error, and every node keeps its line (for
// lint's findings). The caller releases the document
// with xmlFreeDoc. `hear`, when given, hears each error that refuses the
// document (its line, libxml2's message, and whether memory ran out), for
// lint to report; nothing else ever sees them. `opened`, when given,
// receives the status of the file that was read (for a cache's stamps).
using XmlErrorHearer = void (*)(void *arg, int line, const char *message, bool no_memory);
xmlDoc *xml_load_local_file(const char *filename, XmlErrorHearer hear = nullptr,
                            void *hear_arg = nullptr, struct stat *opened = nullptr) noexcept;

// Parses `filename` as xml_load_local_file does, under the same confinement,
// but builds no tree: `install` sets the caller's handlers on a SAX handler
// that holds none of libxml2's own (the loader's refusal of entities and its
// quiet errors stay unless replaced). Those handlers are called with the
// scan's state, not a parser context: they find `user` through
// xml_scan_user and the parser's line through xml_scan_line, and may end the
// parse with xml_scan_stop. True when the parse ran to its end, raised no error and
// the file is one xml_load_local_file would have given a document for; the
// handlers may still have to release what they built either way. `opened`
// as for xml_load_local_file.
bool xml_scan_local_file(const char *filename, void (*install)(xmlSAXHandler &sax), void *user,
                         struct stat *opened = nullptr) noexcept;
void *xml_scan_user(void *ctx) noexcept;
void xml_scan_stop(void *ctx) noexcept;
int xml_scan_line(void *ctx) noexcept;

// Records, for the whole process, that the library's own parses drop blank
// text between elements. libxml2 keeps its own such setting per thread.
void drop_blank_text() noexcept;

} // namespace tolv

#endif
