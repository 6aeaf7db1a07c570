// The one loader of local XML files that both ACL loaders use: no network,
// no external DTD, no declared entity, regular files only, never blocking on
// open, nothing printed.
#include "common/xml_load.h"

#include "common/entry_lines.h"
#include "common/file_open.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

// The loader sets fields of libxml2's parser context, its SAX handler and its
// input stack directly: internal interface, checked against these releases.
// The loader test holds the result to the public reader's, so a release
// outside the range is built only with a warning and must pass it.
#if !defined(LIBXML_VERSION) || LIBXML_VERSION < 20904
#error "the local XML loader needs libxml2 2.9.4 or later"
#elif LIBXML_VERSION >= 21000
#warning "the local XML loader is checked against libxml2 2.9 only: run its test"
#endif

namespace tolv {

namespace {

std::atomic<bool> blank_text_dropped{false};

// libxml2 sets up its global tables on first use, and two threads doing so
// at once race (and leak); one set-up per process comes before any parse.
pthread_once_t libxml2_ready = PTHREAD_ONCE_INIT;

void prepare_libxml2() noexcept {
    xmlInitParser();
}

// What the parse of one file found that makes the library refuse it.
struct LoadState {
    bool refused = false;
    XmlErrorHearer hear = nullptr;
    void *hear_arg = nullptr;
    void *scan_user = nullptr;
};

LoadState &state_of(void *ctx) noexcept {
    return *static_cast<LoadState *>(static_cast<xmlParserCtxt *>(ctx)->_private);
}

// An ACL has no use for entities, and one flat entity named many times
// costs the square of the file's size: the parse ends at the declaration.
void refuse(void *ctx) noexcept {
    LoadState &state = state_of(ctx);
    auto *ctxt = static_cast<xmlParserCtxt *>(ctx);
    if (!state.refused && state.hear != nullptr)
        state.hear(state.hear_arg, ctxt->input != nullptr ? ctxt->input->line : 0,
                   "an entity is declared or named, which an ACL may not hold", false);
    state.refused = true;
    xmlStopParser(ctxt);
}

void refuse_entity(void *ctx, const xmlChar *, int, const xmlChar *, const xmlChar *,
                   xmlChar *) noexcept {
    refuse(ctx);
}

void refuse_unparsed_entity(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *,
                            const xmlChar *) noexcept {
    refuse(ctx);
}

// Reached only for entities other than the predefined five, which are read
// as text: one declared elsewhere is one whose text the reader cannot know.
void refuse_reference(void *ctx, const xmlChar *) noexcept {
    refuse(ctx);
}

// Parse errors are never printed: their excerpt may show a line of a file
// that a link made into an ACL. An undeclared entity, which libxml2 passes
// over with a warning in a document with an external subset, refuses it.
void keep_error_quiet(void *ctx, xmlError *error) noexcept {
    if (ctx == nullptr || error == nullptr) return;
    const LoadState &state = state_of(ctx);
    if (state.hear != nullptr &&
        (error->level >= XML_ERR_ERROR || error->code == XML_ERR_NO_MEMORY))
        state.hear(state.hear_arg, error->line,
                   error->message != nullptr ? error->message : "not well-formed",
                   error->code == XML_ERR_NO_MEMORY);
    if (error->code == XML_WAR_UNDECLARED_ENTITY || error->code == XML_ERR_UNDECLARED_ENTITY)
        refuse(ctx);
}

void ignore_message(void *, const char *, ...) noexcept {}

// libxml2 sends a few messages (input and encoding errors) to the thread's
// generic handlers rather than the context's; for the parse they go nowhere.
class QuietThread {
  public:
    QuietThread() noexcept
        : generic_(xmlGenericError), generic_context_(xmlGenericErrorContext),
          structured_(xmlStructuredError), structured_context_(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(nullptr, ignore_message);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    ~QuietThread() {
        xmlSetGenericErrorFunc(generic_context_, generic_);
        xmlSetStructuredErrorFunc(structured_context_, structured_);
    }
    QuietThread(const QuietThread &) = delete;
    QuietThread &operator=(const QuietThread &) = delete;

  private:
    xmlGenericErrorFunc generic_;
    void *generic_context_;
    xmlStructuredErrorFunc structured_;
    void *structured_context_;
};

// Turns off, on this context alone, everything that could read another
// resource: whatever defaults the host set process-wide, entities stay
// unsubstituted (libxml2 loads external ones whenever substitution is on),
// no DTD is loaded and nothing is validated; every entity declaration and
// reference refuses the document, and errors are kept quiet. Blank text is
// dropped as TOLVkoblInit asked, whichever thread parses.
void confine(xmlParserCtxt *ctxt, LoadState &state) noexcept {
    ctxt->_private = &state;
    ctxt->userData = ctxt;
    xmlSAXHandler *sax = ctxt->sax;
    sax->entityDecl = refuse_entity;
    sax->unparsedEntityDecl = refuse_unparsed_entity;
    sax->reference = refuse_reference;
    sax->serror = keep_error_quiet;
    sax->error = nullptr;
    sax->warning = nullptr;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
    if (blank_text_dropped.load(std::memory_order_relaxed)) {
        ctxt->keepBlanks = 0;
        sax->ignorableWhitespace = xmlSAX2IgnorableWhitespace;
        ctxt->options |= XML_PARSE_NOBLANKS;
    }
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
    // A load that keeps its entries' lines needs the nodes to carry them.
    if (listening_entry_lines() != nullptr) ctxt->linenumbers = 1;
}

} // namespace

namespace {

// The regular file `filename` opened for a parse, or -1; libxml2 is set up
// once before the first.
int open_for_parse(const char *filename, struct stat *opened) noexcept {
    if (filename == nullptr) return -1;
    int fd = open_regular_file(filename, opened);
    if (fd >= 0) pthread_once(&libxml2_ready, prepare_libxml2);
    return fd;
}

// A context confined as above reading `fd` (which it takes), or null when
// memory ran out.
xmlParserCtxt *open_confined(int fd, const char *filename, LoadState &state) noexcept {
    xmlParserCtxt *ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        ::close(fd);
        return nullptr;
    }
    confine(ctxt, state);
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
    return ctxt;
}

// libxml2 stops a parse that runs out of memory without marking the
// document malformed, leaving a tree cut short that looks whole (an ACL
// without its last denials): a stopped parse is refused.
bool parse_refused(const xmlParserCtxt *ctxt, const LoadState &state) noexcept {
    return !ctxt->wellFormed || state.refused || ctxt->disableSAX != 0 ||
           ctxt->errNo == XML_ERR_NO_MEMORY;
}

} // namespace

xmlDoc *xml_load_local_file(const char *filename, XmlErrorHearer hear, void *hear_arg,
                            struct stat *opened) noexcept {
    int fd = open_for_parse(filename, opened);
    if (fd < 0) return nullptr;
    QuietThread quiet;
    LoadState state;
    state.hear = hear;
    state.hear_arg = hear_arg;
    xmlParserCtxt *ctxt = open_confined(fd, filename, state);
    if (ctxt == nullptr) return nullptr;

    xmlParseDocument(ctxt);
    xmlDoc *doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (doc != nullptr && parse_refused(ctxt, state)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

bool xml_scan_local_file(const char *filename, void (*install)(xmlSAXHandler &), void *user,
                         struct stat *opened) noexcept {
    int fd = open_for_parse(filename, opened);
    if (fd < 0) return false;
    QuietThread quiet;
    LoadState state;
    state.scan_user = user;
    xmlParserCtxt *ctxt = open_confined(fd, filename, state);
    if (ctxt == nullptr) return false;
    install(*ctxt->sax);
    xmlParseDocument(ctxt);
    // No handler of the scan builds a document, but a handler left to the
    // default might have.
    if (ctxt->myDoc != nullptr) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    const bool whole = !parse_refused(ctxt, state);
    xmlFreeParserCtxt(ctxt);
    return whole;
}

void *xml_scan_user(void *ctx) noexcept {
    return state_of(ctx).scan_user;
}

void drop_blank_text() noexcept {
    blank_text_dropped.store(true, std::memory_order_relaxed);
}

} // namespace tolv
