// libxml2 linked as a dependency, for the internal archive that tests,
// fuzzers and benchmarks link with libxml2 itself (and for a shared library
// built without loading on first use).
#include <libxml/SAX2.h>
#include <libxml/xmlmemory.h>

namespace {

decltype(&::xmlSAX2IgnorableWhitespace) ignorable_whitespace = xmlSAX2IgnorableWhitespace;

} // namespace

extern "C" xmlFreeFunc *tolv_xml_free_slot(void) {
    return &xmlFree;
}

extern "C" decltype(&::xmlSAX2IgnorableWhitespace) *tolv_xml_sax2_ignorable_whitespace_slot(void) {
    return &ignorable_whitespace;
}
