// SPDX-License-Identifier: Apache-2.0
// The one loader of local XML files that both ACL loaders use: no network,
// no external DTD, no declared entity, regular files only, never blocking on
// open, nothing printed.
#include "common/xml_load.h"

#include "common/file_open.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

#include <libxml/SAX2.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

// Through libxml2's public interface alone: a context made with the loader's
// own SAX handler, read by xmlCtxtReadFd with XML_PARSE_* options.
#if !defined(LIBXML_VERSION) || LIBXML_VERSION < 20904
#error "the local XML loader needs libxml2 2.9.4 or later"
#endif

namespace tolv {

namespace {

std::atomic<bool> blank_text_dropped{false};

// libxml2 sets up its global tables on first use, and two threads doing so
// at once race (and leak); one set-up per process comes before any parse.
pthread_once_t libxml2_ready = PTHREAD_ONCE_INIT;

pthread_key_t current_key;
bool current_key_made = false;

void prepare_libxml2() noexcept {
    xmlInitParser();
    current_key_made = pthread_key_create(&current_key, nullptr) == 0;
}

// What the parse of one file found that makes the library refuse it.
struct LoadState {
    XmlErrorHearer hear = nullptr;
    void *hear_arg = nullptr;
    void *scan_user = nullptr;
    xmlParserCtxt *ctxt = nullptr; // a scan's, once made
    bool refused = false;          // an entity declared or named
    bool no_memory = false;        // anywhere in libxml2 during the parse
    bool failed = false;           // an error, not a warning, was raised
    bool stopped = false;          // a scan's handler ended the parse
};

// The parse each thread is in (the key made with libxml2's set-up),
// through a key rather than thread_local storage, which would make the
// library need the dynamic loader's.
LoadState *current_load() noexcept {
    return current_key_made ? static_cast<LoadState *>(pthread_getspecific(current_key)) : nullptr;
}

// How a handler finds its parse. A load's handlers are called with the
// parser context, which libxml2's tree-building handlers need as theirs, and
// find the state through the thread; a scan has no handler of libxml2's, and
// its handlers are called with the state itself, which they reach at every
// element without a look-up.
enum class Called { with_context, with_state };

template <Called called> LoadState &state_of(void *ctx) noexcept {
    if constexpr (called == Called::with_state)
        return *static_cast<LoadState *>(ctx);
    else
        return *current_load();
}

template <Called called> xmlParserCtxt *context_of(void *ctx) noexcept {
    if constexpr (called == Called::with_state)
        return static_cast<LoadState *>(ctx)->ctxt;
    else
        return static_cast<xmlParserCtxt *>(ctx);
}

// An ACL has no use for entities, and one flat entity named many times
// costs the square of the file's size: the parse ends at the declaration.
template <Called called> void refuse(void *ctx) noexcept {
    LoadState &s = state_of<called>(ctx);
    xmlParserCtxt *ctxt = context_of<called>(ctx);
    if (!s.refused && s.hear != nullptr)
        s.hear(s.hear_arg, ctxt != nullptr ? xmlSAX2GetLineNumber(ctxt) : 0,
               "an entity is declared or named, which an ACL may not hold", false);
    s.refused = true;
    if (ctxt != nullptr) xmlStopParser(ctxt);
}

template <Called called>
void refuse_entity(void *ctx, const xmlChar *, int, const xmlChar *, const xmlChar *,
                   xmlChar *) noexcept {
    refuse<called>(ctx);
}

template <Called called>
void refuse_unparsed_entity(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *,
                            const xmlChar *) noexcept {
    refuse<called>(ctx);
}

// Reached only for entities other than the predefined five, which are read
// as text: one declared elsewhere is one whose text the reader cannot know.
template <Called called> void refuse_reference(void *ctx, const xmlChar *) noexcept {
    refuse<called>(ctx);
}

// Parse errors are never printed: their excerpt may show a line of a file
// that a link made into an ACL. An undeclared entity, which libxml2 passes
// over with a warning in a document with an external subset, refuses it.
template <Called called> void keep_error_quiet(void *ctx, xmlError *error) noexcept {
    if (ctx == nullptr || error == nullptr) return;
    LoadState &s = state_of<called>(ctx);
    const bool no_memory = error->code == XML_ERR_NO_MEMORY;
    if (error->level >= XML_ERR_ERROR) s.failed = true;
    if (no_memory) s.no_memory = true;
    if (s.hear != nullptr && (error->level >= XML_ERR_ERROR || no_memory))
        s.hear(s.hear_arg, error->line,
               error->message != nullptr ? error->message : "not well-formed", no_memory);
    if (error->code == XML_WAR_UNDECLARED_ENTITY || error->code == XML_ERR_UNDECLARED_ENTITY)
        refuse<called>(ctx);
}

// Errors libxml2 raises outside the parser context (its buffers, trees and
// encodings): none is printed, and running out of memory there refuses the
// file as it does in the parser.
void hear_unbound_error(void *, xmlError *error) noexcept {
    LoadState *s = current_load();
    if (error != nullptr && error->code == XML_ERR_NO_MEMORY && s != nullptr) s->no_memory = true;
}

void ignore_message(void *, const char *, ...) noexcept {}

// For the parse of one file: the thread's state is the parse's, and the
// messages libxml2 sends to the thread's handlers rather than the context's
// go nowhere; all as it was before, after.
class ParseScope {
  public:
    explicit ParseScope(LoadState &s) noexcept
        : outer_(current_load()), generic_(xmlGenericError),
          generic_context_(xmlGenericErrorContext), structured_(xmlStructuredError),
          structured_context_(xmlStructuredErrorContext) {
        // The key is made once, before the first parse, as libxml2 is set up;
        // a parse whose state cannot be found is not run.
        entered_ = current_key_made && pthread_setspecific(current_key, &s) == 0;
        xmlSetGenericErrorFunc(nullptr, ignore_message);
        xmlSetStructuredErrorFunc(nullptr, hear_unbound_error);
    }
    ~ParseScope() {
        xmlSetGenericErrorFunc(generic_context_, generic_);
        xmlSetStructuredErrorFunc(structured_context_, structured_);
        if (entered_) pthread_setspecific(current_key, outer_);
    }
    ParseScope(const ParseScope &) = delete;
    ParseScope &operator=(const ParseScope &) = delete;

    bool entered() const noexcept { return entered_; }

  private:
    bool entered_ = false;
    LoadState *outer_;
    xmlGenericErrorFunc generic_;
    void *generic_context_;
    xmlStructuredErrorFunc structured_;
    void *structured_context_;
};

// The handlers' refusal of entities and their quiet errors, called as
// `called` says.
template <Called called> void confine(xmlSAXHandler &sax) noexcept {
    sax.entityDecl = refuse_entity<called>;
    sax.unparsedEntityDecl = refuse_unparsed_entity<called>;
    sax.reference = refuse_reference<called>;
    sax.serror = keep_error_quiet<called>;
    sax.error = nullptr;
    sax.warning = nullptr;
}

// A load's: libxml2's own, which build the tree, but for the above.
xmlSAXHandler load_handler() noexcept {
    xmlSAXHandler sax{};
    xmlSAXVersion(&sax, 2);
    confine<Called::with_context>(sax);
    return sax;
}

// A scan's: none of libxml2's (they would take the state for a context),
// the above, and the scan's own.
xmlSAXHandler scan_handler(void (*install)(xmlSAXHandler &)) noexcept {
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    confine<Called::with_state>(sax);
    install(sax);
    return sax;
}

// libxml2 keeps, per thread, whether its parses drop blank text, a setting
// its context readers do not look at: the loader passes it on as an option
// until the library is told to drop blank text everywhere.
bool blank_text_to_drop() noexcept {
    if (blank_text_dropped.load(std::memory_order_relaxed)) return true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return xmlKeepBlanksDefaultValue == 0;
#pragma GCC diagnostic pop
}

// Nothing that could read another resource, whatever defaults the host set
// process-wide: entities stay unsubstituted (libxml2 loads external ones
// whenever substitution is on), no DTD is loaded and nothing is validated,
// none of which an option below asks for; names come from the document's
// dictionary, as xmlReadFile takes them.
int confined_options(bool drop_blanks) noexcept {
    return XML_PARSE_NONET | (drop_blanks ? XML_PARSE_NOBLANKS : 0);
}

// A context with a copy of `sax` as its handler, calling it with `user`
// (null: with the context), or null when memory ran out; the file is read
// through it with xmlCtxtReadFd, which drops its empty first input. (The
// push parser's maker, unlike the I/O one, releases all it took when memory
// runs out; the context is never pushed to.)
xmlParserCtxt *new_context(xmlSAXHandler &sax, void *user = nullptr) noexcept {
    return xmlCreatePushParserCtxt(&sax, user, nullptr, 0, nullptr);
}

// The regular file `filename` opened for a parse, or -1; libxml2 is set up
// once before the first.
int open_for_parse(const char *filename, struct stat *opened) noexcept {
    if (filename == nullptr) return -1;
    int fd = open_regular_file(filename, opened);
    if (fd >= 0) pthread_once(&libxml2_ready, prepare_libxml2);
    return fd;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

// libxml2 stops a parse that runs out of memory without marking the
// document malformed, leaving a tree cut short that looks whole (an ACL
// without its last denials): a parse that ran out is refused.
bool parse_refused(const LoadState &s) noexcept {
    return s.refused || s.no_memory || s.stopped;
}

} // namespace

xmlDoc *xml_load_local_file(const char *filename, XmlErrorHearer hear, void *hear_arg,
                            struct stat *opened) noexcept {
    Descriptor fd(open_for_parse(filename, opened));
    if (fd.get() < 0) return nullptr;
    LoadState s;
    s.hear = hear;
    s.hear_arg = hear_arg;
    ParseScope scope(s);
    if (!scope.entered()) return nullptr;
    xmlSAXHandler sax = load_handler();
    xmlParserCtxt *ctxt = new_context(sax);
    if (ctxt == nullptr) return nullptr;
    // Null unless the document is well-formed.
    xmlDoc *doc =
        xmlCtxtReadFd(ctxt, fd.get(), filename, nullptr, confined_options(blank_text_to_drop()));
    if (doc != nullptr && parse_refused(s)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

bool xml_scan_local_file(const char *filename, void (*install)(xmlSAXHandler &), void *user,
                         struct stat *opened) noexcept {
    Descriptor fd(open_for_parse(filename, opened));
    if (fd.get() < 0) return false;
    LoadState s;
    s.scan_user = user;
    ParseScope scope(s);
    if (!scope.entered()) return false;
    xmlSAXHandler sax = scan_handler(install);
    xmlParserCtxt *ctxt = new_context(sax, &s);
    if (ctxt == nullptr) return false;
    s.ctxt = ctxt;
    // The scan's handlers say themselves what blank text is; no handler of
    // theirs builds a document, but one left to libxml2's might have.
    if (xmlDoc *doc = xmlCtxtReadFd(ctxt, fd.get(), filename, nullptr, confined_options(false)))
        xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    // Without the tree's verdict, any error (a malformed document raises
    // one) makes the scan's reading incomplete.
    return !parse_refused(s) && !s.failed;
}

void *xml_scan_user(void *ctx) noexcept {
    return state_of<Called::with_state>(ctx).scan_user;
}

void xml_scan_stop(void *ctx) noexcept {
    LoadState &s = state_of<Called::with_state>(ctx);
    s.stopped = true;
    if (s.ctxt != nullptr) xmlStopParser(s.ctxt);
}

int xml_scan_line(void *ctx) noexcept {
    const LoadState &s = state_of<Called::with_state>(ctx);
    return s.ctxt != nullptr ? xmlSAX2GetLineNumber(s.ctxt) : 0;
}

void drop_blank_text() noexcept {
    blank_text_dropped.store(true, std::memory_order_relaxed);
}

} // namespace tolv
