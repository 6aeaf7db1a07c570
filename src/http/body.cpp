// SPDX-License-Identifier: Apache-2.0
// The response body: text chunks collected in memory, then written to
// standard output behind a "Content-Length" line that counts them exactly.
#include "tolvanex.h"

#include "common/cmem.h"
#include "common/file_open.h"
#include "http/body_internal.h"

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A chunk with its byte count in the same allocation, behind the two public
// fields, so that texts holding zero bytes are still written whole.
struct ChunkRecord {
    TOLVhttpChunk chunk;
    std::size_t length;
};

static_assert(offsetof(ChunkRecord, chunk) == 0, "a chunk pointer must be its record's");

inline const ChunkRecord *record_of(const TOLVhttpChunk *chunk) noexcept {
    return reinterpret_cast<const ChunkRecord *>(chunk);
}

inline ChunkRecord *record_of(TOLVhttpChunk *chunk) noexcept {
    return reinterpret_cast<ChunkRecord *>(chunk);
}

// Takes `text` (malloc'd, `length` bytes before its terminator) into the body.
// Returns false, with the text released and the body unchanged, when the
// chunk record cannot be had.
bool append(TOLVhttpBody *body, char *text, std::size_t length) noexcept {
    auto *record = static_cast<ChunkRecord *>(std::malloc(sizeof(ChunkRecord)));
    if (record == nullptr) {
        std::free(text);
        return false;
    }
    record->chunk.text = text;
    record->chunk.next = nullptr;
    record->length = length;
    if (body->first == nullptr)
        body->first = &record->chunk;
    else
        body->last->next = &record->chunk;
    body->last = &record->chunk;
    body->size += static_cast<int64_t>(length);
    return true;
}

// Reads up to `want` bytes; a signal or a short read does not cut the file.
// Returns the count read, or -1 when a read fails. One read is made even for
// nothing, so that a directory which reports size 0 still fails as one.
ssize_t read_whole(int fd, char *buffer, std::size_t want) noexcept {
    std::size_t got = 0;
    do {
        ssize_t n = ::read(fd, buffer + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    } while (got < want);
    return static_cast<ssize_t>(got);
}

} // namespace

/* Makes `body` empty; chunks it held are abandoned, not released. */
void TOLVhttpBodyInit(TOLVhttpBody *body) {
    body->size = 0;
    body->first = nullptr;
    body->last = nullptr;
}

/* Releases every chunk and its text, then makes `body` empty; null is ignored. */
void TOLVhttpBodyFree(TOLVhttpBody *body) {
    if (body == nullptr) return;
    TOLVhttpChunk *chunk = body->first;
    while (chunk != nullptr) {
        TOLVhttpChunk *next = chunk->next;
        std::free(chunk->text);
        std::free(record_of(chunk)); // the record is the chunk's own allocation
        chunk = next;
    }
    TOLVhttpBodyInit(body);
}

/* Appends the printf-style formatting of the arguments as one chunk; an empty
   or failed formatting appends nothing. */
void TOLVhttpPrintf(TOLVhttpBody *body, const char *format, ...) {
    char *text = nullptr;
    va_list args;
    va_start(args, format);
    int n = ::vasprintf(&text, format, args);
    va_end(args);
    if (n < 0) return; // the text is undefined then, and nothing was allocated
    if (n == 0) {
        std::free(text);
        return;
    }
    append(body, text, static_cast<std::size_t>(n));
}

/* Appends the whole content of the regular file at `path` as one chunk,
   never blocking on a FIFO or opening a device. Returns 1 when it was
   appended (an empty file appends nothing and counts), else 0 with the body
   unchanged. */
int TOLVhttpCopy(TOLVhttpBody *body, const char *path) {
    return tolv::copy_regular_file(body, path == nullptr ? -1 : tolv::open_regular_file(path));
}

namespace tolv {

int copy_regular_file(TOLVhttpBody *body, int fd) noexcept {
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uintmax_t>(st.st_size) >= SIZE_MAX) {
        ::close(fd);
        return 0;
    }
    const auto want = static_cast<std::size_t>(st.st_size);
    tolv::CString buffer(static_cast<char *>(std::malloc(want + 1)));
    if (buffer == nullptr) {
        ::close(fd);
        return 0;
    }
    ssize_t got = read_whole(fd, buffer.get(), want);
    ::close(fd);
    if (got < 0) return 0;
    if (got == 0) return 1; // nothing to show: keep the body free of empty chunks
    buffer.get()[got] = '\0';
    return append(body, buffer.release(), static_cast<std::size_t>(got)) ? 1 : 0;
}

} // namespace tolv

/* Writes the "Content-Length" line, the blank line and every chunk to
   standard output. Returns the result of the last write: for a chunk 1, or
   EOF when it was not written whole; with no chunk, the character count of
   the length line (negative on error). The body is left as it was. */
int TOLVhttpWriteOut(TOLVhttpBody *body) {
    int result = std::fprintf(stdout, "Content-Length: %" PRId64 "\n\n", body->size);
    for (const TOLVhttpChunk *chunk = body->first; chunk != nullptr; chunk = chunk->next) {
        const std::size_t length = record_of(chunk)->length;
        result = std::fwrite(chunk->text, 1, length, stdout) == length ? 1 : EOF;
    }
    return result;
}
