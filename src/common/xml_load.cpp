// The one loader of local XML files that both ACL loaders use: no network,
// no external DTD or entity, regular files only, never blocking on open.
#include "common/xml_load.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlversion.h>

// The direct route sets fields of libxml2's parser context and pushes its
// input by hand: internal interface, checked against these releases only.
// Any other release takes the public reader, which the tests hold the direct
// route to, so an upgrade shows up as a failing test rather than a misparse.
#if defined(LIBXML_VERSION) && LIBXML_VERSION >= 20904 && LIBXML_VERSION < 21000
#define TOLV_XML_LOAD_DIRECT 1
#else
#define TOLV_XML_LOAD_DIRECT 0
#endif

namespace tolv {

namespace {

// Opens `filename` for reading only when it is a regular file. The first
// stat keeps devices from being opened at all (opening some has effects);
// the open never waits for a FIFO's writer, and fstat settles the race with a
// name replaced in between. -1 when refused.
int open_regular_file(const char *filename) noexcept {
    struct stat st;
    if (::stat(filename, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int fd;
    do
        fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

#if TOLV_XML_LOAD_DIRECT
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

#endif

// The same parse through the public reader: the options carry what confine()
// sets, and the blank-text setting is the calling thread's default.
xmlDoc *parse_public(int fd, const char *filename) noexcept {
    int options = XML_PARSE_NONET;
    if (xmlKeepBlanksDefaultValue == 0) options |= XML_PARSE_NOBLANKS;
    xmlDoc *doc = xmlReadFd(fd, filename, nullptr, options);
    ::close(fd);
    return doc;
}

} // namespace

xmlDoc *xml_load_local_file(const char *filename) noexcept {
    if (filename == nullptr) return nullptr;
    int fd = open_regular_file(filename);
    if (fd < 0) return nullptr;
#if !TOLV_XML_LOAD_DIRECT
    return parse_public(fd, filename);
#else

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
#endif
}

xmlDoc *xml_load_local_file_public(const char *filename) noexcept {
    if (filename == nullptr) return nullptr;
    int fd = open_regular_file(filename);
    if (fd < 0) return nullptr;
    return parse_public(fd, filename);
}

} // namespace tolv
