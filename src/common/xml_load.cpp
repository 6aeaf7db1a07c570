// The one loader of local XML files that both ACL loaders use: no network,
// no external DTD or entity, regular files only, never blocking on open.
#include "common/xml_load.h"

#include "common/file_open.h"

#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

namespace tolv {

namespace {

// Turns off, on this context alone, everything that could read another
// resource: whatever defaults the host set process-wide, entities stay
// unsubstituted (libxml2 loads external ones whenever substitution is on),
// no DTD is loaded and nothing is validated. The blank-text setting that
// the context took from the defaults is left as xmlParseFile would leave it.
void confine(xmlParserCtxt *ctxt) noexcept {
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    ctxt->options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                       XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
    ctxt->options |= XML_PARSE_NONET;
    // Element and attribute names taken from the document's dictionary, as
    // xmlReadFile takes them, rather than copied one by one: the names read
    // the same, and a large ACL parses in far fewer allocations.
    ctxt->dictNames = 1;
}

} // namespace

xmlDoc *xml_load_local_file(const char *filename) noexcept {
    if (filename == nullptr) return nullptr;
    int fd = open_regular_file(filename);
    if (fd < 0) return nullptr;

    xmlParserCtxt *ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        ::close(fd);
        return nullptr;
    }
    confine(ctxt);
    // From here on the input buffer owns the descriptor and closes it.
    xmlParserInputBuffer *buffer = xmlParserInputBufferCreateFd(fd, XML_CHAR_ENCODING_NONE);
    if (buffer == nullptr) {
        ::close(fd);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    xmlParserInput *input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buffer);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // The name serves libxml2's own error messages and the document's URL;
    // without it the parse still goes on.
    input->filename =
        reinterpret_cast<const char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(filename)));
    // A fresh context has room for its first input; were the push to fail,
    // libxml2 releases the input itself.
    if (inputPush(ctxt, input) < 0) {
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }

    xmlParseDocument(ctxt);
    xmlDoc *doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (doc != nullptr && !ctxt->wellFormed) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

} // namespace tolv
