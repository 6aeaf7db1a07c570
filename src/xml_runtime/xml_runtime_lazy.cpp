// SPDX-License-Identifier: Apache-2.0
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
#include <libxml/tree.h>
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
// found. xmlFree, a variable, is reached through a slot instead, so that the
// library sees libxml2's own (see xml_free_slot.h). Every one is of
// libxml2's public interface.
#define TOLV_XML_FUNCTIONS(X)                                                                      \
    X(xmlCheckVersion, "LIBXML2_2.4.30")                                                           \
    X(xmlCreatePushParserCtxt, "LIBXML2_2.4.30")                                                   \
    X(xmlCtxtReadFd, "LIBXML2_2.6.0")                                                              \
    X(xmlDocGetRootElement, "LIBXML2_2.4.30")                                                      \
    X(xmlFreeDoc, "LIBXML2_2.4.30")                                                                \
    X(xmlFreeParserCtxt, "LIBXML2_2.4.30")                                                         \
    X(xmlInitParser, "LIBXML2_2.4.30")                                                             \
    X(xmlGetLineNo, "LIBXML2_2.4.30")                                                              \
    X(xmlIsBlankNode, "LIBXML2_2.4.30")                                                            \
    X(xmlKeepBlanksDefault, "LIBXML2_2.4.30")                                                      \
    X(xmlNodeGetContent, "LIBXML2_2.4.30")                                                         \
    X(xmlSAX2GetLineNumber, "LIBXML2_2.6.0")                                                       \
    X(xmlSAXVersion, "LIBXML2_2.6.0")                                                              \
    X(xmlSetGenericErrorFunc, "LIBXML2_2.4.30")                                                    \
    X(xmlSetStructuredErrorFunc, "LIBXML2_2.6.0")                                                  \
    X(xmlStopParser, "LIBXML2_2.4.30")                                                             \
    X(__xmlGenericError, nullptr)                                                                  \
    X(__xmlGenericErrorContext, nullptr)                                                           \
    X(__xmlKeepBlanksDefaultValue, nullptr)                                                        \
    X(__xmlStructuredError, nullptr)                                                               \
    X(__xmlStructuredErrorContext, nullptr)

namespace {

constexpr const char *kSoname = "libxml2.so.2";

struct Functions {
#define TOLV_XML_SLOT(name, version) decltype(&::name) name;
    TOLV_XML_FUNCTIONS(TOLV_XML_SLOT)
#undef TOLV_XML_SLOT
    xmlFreeFunc *free_slot;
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
    return ok && find(scope, "xmlFree", "LIBXML2_2.4.30", f.free_slot);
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
int no_blank_setting = 1;

} // namespace

extern "C" {

xmlFreeFunc *tolv_xml_free_slot(void) {
    const Functions *f = xml();
    return f != nullptr ? f->free_slot : &no_free;
}

void xmlCheckVersion(int version) {
    if (const Functions *f = xml()) f->xmlCheckVersion(version);
}

xmlParserCtxtPtr xmlCreatePushParserCtxt(xmlSAXHandlerPtr sax, void *user_data, const char *chunk,
                                         int size, const char *filename) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlCreatePushParserCtxt(sax, user_data, chunk, size, filename)
                        : nullptr;
}

xmlDocPtr xmlCtxtReadFd(xmlParserCtxtPtr ctxt, int fd, const char *URL, const char *encoding,
                        int options) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlCtxtReadFd(ctxt, fd, URL, encoding, options) : nullptr;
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

void xmlInitParser(void) {
    if (const Functions *f = xml()) f->xmlInitParser();
}

long xmlGetLineNo(const xmlNode *node) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlGetLineNo(node) : -1;
}

int xmlKeepBlanksDefault(int val) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlKeepBlanksDefault(val) : 0;
}

int xmlIsBlankNode(const xmlNode *node) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlIsBlankNode(node) : 0;
}

xmlChar *xmlNodeGetContent(const xmlNode *cur) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlNodeGetContent(cur) : nullptr;
}

int xmlSAX2GetLineNumber(void *ctx) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlSAX2GetLineNumber(ctx) : 0;
}

int xmlSAXVersion(xmlSAXHandler *hdlr, int version) {
    const Functions *f = xml();
    return f != nullptr ? f->xmlSAXVersion(hdlr, version) : -1;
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

int *__xmlKeepBlanksDefaultValue(void) {
    const Functions *f = xml();
    return f != nullptr ? f->__xmlKeepBlanksDefaultValue() : &no_blank_setting;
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
