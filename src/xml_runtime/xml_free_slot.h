// SPDX-License-Identifier: Apache-2.0
// Forced into every object of the library: libxml2's xmlFree, a variable, is
// reached through a slot function. The objects thus refer to no libxml2
// data, and the shared library can load libxml2 on first use
// (xml_runtime_lazy.cpp) while the internal archive binds to it directly
// (xml_runtime_direct.cpp).
#ifndef TOLV_XML_RUNTIME_XML_FREE_SLOT_H
#define TOLV_XML_RUNTIME_XML_FREE_SLOT_H

#ifdef __cplusplus
#include <libxml/SAX2.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#ifdef xmlFree
#error "libxml2 built with per-thread allocators: its xmlFree needs its own slot"
#endif

extern "C" xmlFreeFunc *tolv_xml_free_slot(void);

// libxml2's headers are all read above, so none of them undefines it.
#define xmlFree (*tolv_xml_free_slot())
#endif

#endif
