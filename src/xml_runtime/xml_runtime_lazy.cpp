// libxml2 loaded on first use, for the shared library: a program that never
// reads or writes XML does not load libxml2 (nor the libraries it pulls in).
// Every libxml2 function the library calls is defined here, hidden, and
// forwards to the instance found once per process: the one already in the
// process's global scope when there is one, else the one dlopen gives for
// libxml2's SONAME, which is the instance a host that loaded libxml2 by any
// other means holds too. Documents from the host and from the library thus
// share one libxml2. When no libxml2 can be found, nothing XML can exist:
// the functions that make documents give null, and the loaders no ACL.
#include <libxml/SAX2.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>
#include <libxml/xmlversion.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

#if LIBXML_VERSION < 20900 || LIBXML_VERSION >= 30000
#error "the SONAME and symbol versions below are those of libxml2 2.9 and later 2.x"
#endif

// The functions, each with its symbol version (null for libxml2's base
// version); each forwarder below says what it gives while no libxml2 is
// found. xmlFree (a variable) and xmlSAX2IgnorableWhitespace (a function
// whose address a parser context holds) are reached through slots instead,
// so that the library sees libxml2's own ones (see xml_free_slot.h).
#define TOLV_XML_FUNCTIONS(X)                                                                      \
    X(inputPush, "LIBXML2_2.4.30")                                                                 \
    X(xmlCheckVersion, "LIBXML2_2.4.30")                                                           \
    X(xmlDocGetRootElement, "LIBXML2_2.4.30")                                                      \
    X(xmlFreeDoc, "LIBXML2_2.4.30")                                                                \
    X(xmlFreeParserCtxt, "LIBXML2_2.4.30")                                                         \
    X(xmlFreeParserInputBuffer, "LIBXML2_2.4.30")                                                  \
    X(xmlInitParser, "LIBXML2_2.4.30")                                                             \
    X(xmlGetLineNo, "LIBXML2_2.4.30")                                                              \
    X(xmlIsBlankNode, "LIBXML2_2.4.30")                                                            \
    X(xmlKeepBlanksDefault, "LIBXML2_2.4.30")                                                      \
    X(xmlLineNumbersDefault, "LIBXML2_2.4.30")                                                     \
    X(xmlNewIOInputStream, "LIBXML2_2.4.30")                                                       \
    X(xmlNewParserCtxt, "LIBXML2_2.4.30")                                                          \
    X(xmlNodeGetContent, "LIBXML2_2.4.30")                                                         \
    X(xmlParseDocument, "LIBXML2_2.4.30")                                                          \
    X(xmlParserInputBufferCreateFd, "LIBXML2_2.4.30")                                              \
    X(xmlStrdup, "LIBXML2_2.4.30")                                                                 \
    X(xmlSetGenericErrorFunc, "LIBXML2_2.4.30")                                                    \
    X(xmlSetStructuredErrorFunc, "LIBXML2_2.6.0")                                                  \
    X(xmlStopParser, "LIBXML2_2.4.30")                                                             \
    X(__xmlGenericError, nullptr)                                                                  \
    X(__xmlGenericErrorContext, nullptr)                                                           \
    X(__xmlStructuredError, nullptr)                                                               \
    X(__xmlStructuredErrorContext, nullptr)

namespace {

constexpr const char *kSoname = "libxml2.so.2";

struct Functions {
#define TOLV_XML_SLOT(name, version) decltype(&::name) name;
    TOLV_XML_FUNCTIONS(TOLV_XML_SLOT)
#undef TOLV_XML_SLOT
    xmlFreeFunc *free_slot;
    decltype(&::xmlSAX2IgnorableWhitespace) sax2_ignorable_whitespace;
};

Functions functions;
std::atomic<bool> loaded{false};
pthread_once_t load_once = PTHREAD_ONCE_INIT;

template <typename T>
bool find(void *scope, const char *name, const char *version, T &slot) noexcept {
    void *address = scope == RTLD_DEFAULT || version == nullptr ? ::dlsym(scope, name)
                                                                : ::dlvsym(scope, name, version);
    slot = reinterpret_cast<T>(address);
    return address != nullptr;
}

bool find_all(void *scope, Functions &f) noexcept {
    bool ok = true;
#define TOLV_XML_FIND(name, version) ok = ok && find(scope, #name, version, f.name);
    TOLV_XML_FUNCTIONS(TOLV_XML_FIND)
#undef TOLV_XML_FIND
    return ok && find(scope, "xmlFree", "LIBXML2_2.4.30", f.free_slot) &&
           find(scope, "xmlSAX2IgnorableWhitespace", "LIBXML2_2.6.0", f.sax2_ignorable_whitespace);
}

void load() noexcept {
    Functions f{};
    // All from one instance: the global scope's, else the SONAME's (never
    // closed, so the functions stay valid to the process's end). Lazy
    // binding, as for a dependency loaded at start-up.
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

// Stand-ins while no libxml2 is found: nothing libxml2 allocated can exist
// then, and no handler of its is set.
void free_nothing(void *) {}
xmlFreeFunc no_free = free_nothing;
xmlGenericErrorFunc no_generic_error = nullptr;
xmlStructuredErrorFunc no_structured_error = nullptr;
void *no_context = nullptr;
void ignore_whitespace(void *, const xmlChar *, int) {}
decltype(&::xmlSAX2IgnorableWhitespace) no_sax2_ignorable_whitespace = ignore_whitespace;

} // namespace

extern "C" {

xmlFreeFunc *tolv_xml_free_slot(void) {
    const Functions *f = xml();
    return f != nullptr ? f->free_slot : &no_free;
}

decltype(&::xmlSAX2IgnorableWhitespace) *tolv_xml_sax2_ignorable_whitespace_slot(void) {
    const Functions *f = xml();
    return f != nullptr ? const_cast<decltype(&::xmlSAX2IgnorableWhitespace) *>(
                              &f->sax2_ignorable_whitespace)
                        : &no_sax2_ignorable_whitespace;
}

int inputPush(xmlParserCtxtPtr ctxt, xmlParserInputPtr value) {
    const Functions *f = xml();
    return f != nullptr ? f->inputPush(ctxt, value) : -1;
}

void xmlCheckVersion(int version) {
    if (const Functions *f = xml()) f->xmlCheckVersion(version);
}

xmlNodePtr xmlDocGetRootElement(const xmlDoc *doc) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlDocGetRootElement(doc) : nullptr;
}

void xmlFreeDoc(xmlDocPtr cur) {
    if (const Functions *f = xml()) f->xmlFreeDoc(cur);
}

void xmlFreeParserCtxt(xmlParserCtxtPtr ctxt) {
    if (const Functions *f = xml()) f->xmlFreeParserCtxt(ctxt);
}

void xmlFreeParserInputBuffer(xmlParserInputBufferPtr in) {
    if (const Functions *f = xml()) f->xmlFreeParserInputBuffer(in);
}

void xmlInitParser(void) {
    if (const Functions *f = xml()) f->xmlInitParser();
}

long xmlGetLineNo(const xmlNode *node) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlGetLineNo(node) : -1;
}

int xmlIsBlankNode(const xmlNode *node) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlIsBlankNode(node) : 0;
}

int xmlKeepBlanksDefault(int val) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlKeepBlanksDefault(val) : 0;
}

int xmlLineNumbersDefault(int val) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlLineNumbersDefault(val) : 0;
}

xmlParserInputPtr xmlNewIOInputStream(xmlParserCtxtPtr ctxt, xmlParserInputBufferPtr input,
                                      xmlCharEncoding enc) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlNewIOInputStream(ctxt, input, enc) : nullptr;
}

xmlParserCtxtPtr xmlNewParserCtxt(void) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlNewParserCtxt() : nullptr;
}

xmlChar *xmlNodeGetContent(const xmlNode *cur) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlNodeGetContent(cur) : nullptr;
}

int xmlParseDocument(xmlParserCtxtPtr ctxt) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlParseDocument(ctxt) : -1;
}

xmlParserInputBufferPtr xmlParserInputBufferCreateFd(int fd, xmlCharEncoding enc) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlParserInputBufferCreateFd(fd, enc) : nullptr;
}

xmlChar *xmlStrdup(const xmlChar *cur) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlStrdup(cur) : nullptr;
}

void xmlSetGenericErrorFunc(void *ctx, xmlGenericErrorFunc handler) {
    if (const Functions *f = xml()) f->xmlSetGenericErrorFunc(ctx, handler);
}

void xmlSetStructuredErrorFunc(void *ctx, xmlStructuredErrorFunc handler) {
    if (const Functions *f = xml()) f->xmlSetStructuredErrorFunc(ctx, handler);
}

void xmlStopParser(xmlParserCtxtPtr ctxt) {
    if (const Functions *f = xml()) f->xmlStopParser(ctxt);
}

xmlGenericErrorFunc *__xmlGenericError(void) {
    const Functions *f = xml();
    return f != nullptr ? f->__xmlGenericError() : &no_generic_error;
}

void **__xmlGenericErrorContext(void) {
    const Functions *f = xml();
    return f != nullptr ? f->__xmlGenericErrorContext() : &no_context;
}

xmlStructuredErrorFunc *__xmlStructuredError(void) {
    const Functions *f = xml();
    return f != nullptr ? f->__xmlStructuredError() : &no_structured_error;
}

void **__xmlStructuredErrorContext(void) {
    const Functions *f = xml();
    return f != nullptr ? f->__xmlStructuredErrorContext() : &no_context;
}

} // extern "C"
