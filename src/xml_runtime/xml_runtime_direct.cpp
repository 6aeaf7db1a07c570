// SPDX-License-Identifier: Apache-2.0
// libxml2 linked as a dependency, for the internal archive that tests,
// fuzzers and benchmarks link with libxml2 itself (and for a shared library
// built without loading on first use).
#include <libxml/xmlmemory.h>

extern "C" xmlFreeFunc *tolv_xml_free_slot(void) {
    return &xmlFree;
}
