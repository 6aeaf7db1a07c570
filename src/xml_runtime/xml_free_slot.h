// Forced into every object of the library: libxml2's xmlFree, a variable, and
// xmlSAX2IgnorableWhitespace, a function whose address a parser context
// holds and libxml2 may compare, are reached through slot functions. The
// objects thus refer to no libxml2 data nor take the address of a stand-in,
// and the shared library can load libxml2 on first use
// (xml_runtime_lazy.cpp) while the internal archive binds to it directly
// (xml_runtime_direct.cpp).
#ifndef TOLV_XML_RUNTIME_XML_FREE_SLOT_H
#define TOLV_XML_RUNTIME_XML_FREE_SLOT_H

#ifdef __cplusplus
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#ifdef xmlFree
#error "libxml2 built with per-thread allocators: its xmlFree needs its own slot"
#endif

extern "C" xmlFreeFunc *tolv_xml_free_slot(void);
extern "C" decltype(&::xmlSAX2IgnorableWhitespace) *tolv_xml_sax2_ignorable_whitespace_slot(void);

// libxml2's headers are all read above, so none of them undefines these.
#define xmlFree (*tolv_xml_free_slot())
#define xmlSAX2IgnorableWhitespace (*(*tolv_xml_sax2_ignorable_whitespace_slot()))
#endif

#endif
