// SPDX-License-Identifier: Apache-2.0
// The page frame: header and footer files named by the environment or by
// default, looked for in the directory of a path and in each one above it.
#include "tolvanex.h"

#include "common/candidate.h"
#include "common/cmem.h"
#include "common/file_open.h"
#include "http/body_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The first of the two variables that is set, even to "", else `fallback`.
const char *frame_name(const char *redirected, const char *plain, const char *fallback) noexcept {
    if (const char *value = std::getenv(redirected)) return value;
    if (const char *value = std::getenv(plain)) return value;
    return fallback;
}

// Site users control the files found, so a link is followed only to a file
// of its own owner, and only a regular file is read.
int copy_frame_file(TOLVhttpBody *body, const char *name) noexcept {
    return tolv::copy_regular_file(body, tolv::open_regular_file_owner_match(name));
}

int print_frame(TOLVhttpBody *body, const char *path, const char *name) noexcept {
    if (name[0] == '/') return copy_frame_file(body, name);
    return TOLVhttpPrintHeaderFooter(body, path, name);
}

} // namespace

/* Copies the first file `name` found in the directory of `path` or in one of
   the directories above it into the body. The search stops at the first
   candidate that exists (lstat: a dangling link too), even when it cannot be
   copied, and at one whose status cannot be had. Only a regular file is
   copied, and through a symbolic link only when the link's owner owns it.
   Returns the result of that copy, or 0 when no candidate is copied. */
int TOLVhttpPrintHeaderFooter(TOLVhttpBody *body, const char *path, const char *name) {
    const std::size_t path_len = std::strlen(path);
    const std::size_t name_len = std::strlen(name);
    if (path_len > SIZE_MAX - 2 - name_len) return 0;
    // Every candidate is at most the path, one "/" and the name.
    tolv::CString work(static_cast<char *>(std::malloc(path_len + name_len + 2)));
    if (work == nullptr) return 0;
    char *buffer = work.get();
    std::memcpy(buffer, path, path_len + 1);

    std::size_t end = path_len; // the buffer's string length
    struct stat st;
    if (path_len != 0 && path[path_len - 1] != '/' && ::stat(path, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        buffer[end++] = '/';
        buffer[end] = '\0';
    }
    // `end` bounds the directory part still to be tried; the name written
    // after a slash never takes part in the search for the next one.
    for (;;) {
        std::size_t slash = end;
        while (slash > 0 && buffer[slash - 1] != '/')
            --slash;
        if (slash == 0) return 0;
        std::memcpy(buffer + slash, name, name_len + 1);
        switch (tolv::look_at_candidate(buffer, st)) {
        case tolv::Candidate::exists:
            return copy_frame_file(body, buffer);
        case tolv::Candidate::cannot_tell:
            return 0;
        case tolv::Candidate::absent:
            break;
        }
        end = slash - 1; // drop the last directory component and its "/"
        buffer[end] = '\0';
    }
}

/* Appends the page header file: "REDIRECT_TOLV_HEAD_FILE", else
   "TOLV_HEAD_FILE", else "tolvanexhead.txt"; an absolute name is copied as it
   is, any other is searched for upward from `path`. */
int TOLVhttpPrintHeader(TOLVhttpBody *body, const char *path) {
    return print_frame(body, path,
                       frame_name("REDIRECT_TOLV_HEAD_FILE", "TOLV_HEAD_FILE", "tolvanexhead.txt"));
}

/* Appends the page footer file, chosen as the header is, from
   "REDIRECT_TOLV_FOOT_FILE", "TOLV_FOOT_FILE" and "tolvanexfoot.txt". */
int TOLVhttpPrintFooter(TOLVhttpBody *body, const char *path) {
    return print_frame(body, path,
                       frame_name("REDIRECT_TOLV_FOOT_FILE", "TOLV_FOOT_FILE", "tolvanexfoot.txt"));
}
