// libxml2 loaded on first use, for the shared library: a program that never
// reads or writes XML does not load libxml2 (nor the libraries it pulls in).
// Every libxml2 function the library calls is defined here, hidden, and
// forwards to the instance found once per process: the one already in the
// process's global scope when there is one, else the one dlopen gives for
// libxml2's SONAME, which is the instance a host that loaded libxml2 by any
// other means holds too. Documents from the host and from the library thus
// share one libxml2. When no libxml2 can be found, nothing XML can exist:
// the functions that make documents give null, and the loaders no ACL.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>
#include <libxml/xmlversion.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

#if LIBXML_VERSION < 20900 || LIBXML_VERSION >= 30000
#error "the SONAME and symbol version below are those of libxml2 2.9 and later 2.x"
#endif

namespace {

constexpr const char *kSoname = "libxml2.so.2";
constexpr const char *kSymbolVersion = "LIBXML2_2.4.30";

struct Functions {
    decltype(&::inputPush) input_push;
    decltype(&::xmlCheckVersion) check_version;
    decltype(&::xmlDocGetRootElement) doc_get_root_element;
    decltype(&::xmlFreeDoc) free_doc;
    decltype(&::xmlFreeParserCtxt) free_parser_ctxt;
    decltype(&::xmlFreeParserInputBuffer) free_parser_input_buffer;
    decltype(&::xmlInitParser) init_parser;
    decltype(&::xmlIsBlankNode) is_blank_node;
    decltype(&::xmlKeepBlanksDefault) keep_blanks_default;
    decltype(&::xmlNewIOInputStream) new_io_input_stream;
    decltype(&::xmlNewParserCtxt) new_parser_ctxt;
    decltype(&::xmlNodeGetContent) node_get_content;
    decltype(&::xmlParseDocument) parse_document;
    decltype(&::xmlParserInputBufferCreateFd) parser_input_buffer_create_fd;
    decltype(&::xmlStrdup) strdup;
    xmlFreeFunc *free_slot;
};

Functions functions;
std::atomic<bool> loaded{false};
pthread_once_t load_once = PTHREAD_ONCE_INIT;

template <typename T> bool find(void *scope, const char *name, T &slot) noexcept {
    void *address =
        scope == RTLD_DEFAULT ? ::dlsym(scope, name) : ::dlvsym(scope, name, kSymbolVersion);
    slot = reinterpret_cast<T>(address);
    return address != nullptr;
}

bool find_all(void *scope, Functions &f) noexcept {
    return find(scope, "inputPush", f.input_push) &&
           find(scope, "xmlCheckVersion", f.check_version) &&
           find(scope, "xmlDocGetRootElement", f.doc_get_root_element) &&
           find(scope, "xmlFreeDoc", f.free_doc) &&
           find(scope, "xmlFreeParserCtxt", f.free_parser_ctxt) &&
           find(scope, "xmlFreeParserInputBuffer", f.free_parser_input_buffer) &&
           find(scope, "xmlInitParser", f.init_parser) &&
           find(scope, "xmlIsBlankNode", f.is_blank_node) &&
           find(scope, "xmlKeepBlanksDefault", f.keep_blanks_default) &&
           find(scope, "xmlNewIOInputStream", f.new_io_input_stream) &&
           find(scope, "xmlNewParserCtxt", f.new_parser_ctxt) &&
           find(scope, "xmlNodeGetContent", f.node_get_content) &&
           find(scope, "xmlParseDocument", f.parse_document) &&
           find(scope, "xmlParserInputBufferCreateFd", f.parser_input_buffer_create_fd) &&
           find(scope, "xmlStrdup", f.strdup) && find(scope, "xmlFree", f.free_slot);
}

void load() noexcept {
    Functions f{};
    // All from one instance: the global scope's, else the SONAME's (never
    // closed, so the functions stay valid to the process's end).
    bool ok = find_all(RTLD_DEFAULT, f);
    if (!ok) {
        void *handle = ::dlopen(kSoname, RTLD_LAZY | RTLD_LOCAL);
        ok = handle != nullptr && find_all(handle, f);
    }
    if (!ok) return;
    functions = f;
    loaded.store(true, std::memory_order_release);
}

const Functions *xml() noexcept {
    if (!loaded.load(std::memory_order_acquire)) {
        pthread_once(&load_once, load);
        if (!loaded.load(std::memory_order_acquire)) return nullptr;
    }
    return &functions;
}

// Stands in for xmlFree before libxml2 is found: nothing libxml2 allocated
// can exist then.
void free_nothing(void *) {}
xmlFreeFunc no_free = free_nothing;

} // namespace

extern "C" {

xmlFreeFunc *tolv_xml_free_slot(void) {
    const Functions *f = xml();
    return f != nullptr ? f->free_slot : &no_free;
}

int inputPush(xmlParserCtxtPtr ctxt, xmlParserInputPtr value) {
    const Functions *f = xml();
    return f != nullptr ? f->input_push(ctxt, value) : -1;
}

void xmlCheckVersion(int version) {
    if (const Functions *f = xml()) f->check_version(version);
}

xmlNodePtr xmlDocGetRootElement(const xmlDoc *doc) {
    const Functions *f = xml();
    return f != nullptr ? f->doc_get_root_element(doc) : nullptr;
}

void xmlFreeDoc(xmlDocPtr cur) {
    if (const Functions *f = xml()) f->free_doc(cur);
}

void xmlFreeParserCtxt(xmlParserCtxtPtr ctxt) {
    if (const Functions *f = xml()) f->free_parser_ctxt(ctxt);
}

void xmlFreeParserInputBuffer(xmlParserInputBufferPtr in) {
    if (const Functions *f = xml()) f->free_parser_input_buffer(in);
}

void xmlInitParser(void) {
    if (const Functions *f = xml()) f->init_parser();
}

int xmlIsBlankNode(const xmlNode *node) {
    const Functions *f = xml();
    return f != nullptr ? f->is_blank_node(node) : 0;
}

int xmlKeepBlanksDefault(int val) {
    const Functions *f = xml();
    return f != nullptr ? f->keep_blanks_default(val) : 0;
}

xmlParserInputPtr xmlNewIOInputStream(xmlParserCtxtPtr ctxt, xmlParserInputBufferPtr input,
                                      xmlCharEncoding enc) {
    const Functions *f = xml();
    return f != nullptr ? f->new_io_input_stream(ctxt, input, enc) : nullptr;
}

xmlParserCtxtPtr xmlNewParserCtxt(void) {
    const Functions *f = xml();
    return f != nullptr ? f->new_parser_ctxt() : nullptr;
}

xmlChar *xmlNodeGetContent(const xmlNode *cur) {
    const Functions *f = xml();
    return f != nullptr ? f->node_get_content(cur) : nullptr;
}

int xmlParseDocument(xmlParserCtxtPtr ctxt) {
    const Functions *f = xml();
    return f != nullptr ? f->parse_document(ctxt) : -1;
}

xmlParserInputBufferPtr xmlParserInputBufferCreateFd(int fd, xmlCharEncoding enc) {
    const Functions *f = xml();
    return f != nullptr ? f->parser_input_buffer_create_fd(fd, enc) : nullptr;
}

xmlChar *xmlStrdup(const xmlChar *cur) {
    const Functions *f = xml();
    return f != nullptr ? f->strdup(cur) : nullptr;
}

} // extern "C"
