// SPDX-License-Identifier: Apache-2.0
// Fixtures shared by the unit tests.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libxml/parser.h>

#include "tolvanex.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace tolv_test {

// Gives tests controlled surroundings: captured streams, changed environment variables, parsed
// XML, forked children and collected library reports. The guards act in their constructors and
// undo it in their destructors: EnvGuard restores the earlier value, while HookGuard sets the
// library's hook back to null. HookGuard's static callback finds the live guard through a shared
// pointer, so one guard at a time can collect.
bool under_valgrind() {
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND) return true;
#endif
    // Set by the memcheck stage, for a build without valgrind's header.
    const char *flag = std::getenv("TOLV_UNDER_VALGRIND");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

int rounds(int n) {
    // 1000 rounds become 50; 10 would divide down to 0, so the maximum keeps one.
    return under_valgrind() ? std::max(1, n / 20) : n;
}

std::string capture(const std::function<void(std::FILE *)> &write) {
    char *data = nullptr;
    std::size_t size = 0;
    std::FILE *stream = ::open_memstream(&data, &size);
    if (stream == nullptr) throw std::runtime_error("open_memstream failed");
    write(stream);
    // data and size are dependable only after a flush or close, so the stream is closed before
    // they are read; the buffer is then the caller's to free.
    std::fclose(stream);
    std::string out(data, size);
    std::free(data);
    return out;
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change below, because setenv may invalidate the pointer getenv gave. An
    // empty old_ records that the variable was unset, which differs from set to "".
    if (const char *old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

EnvGuard::~EnvGuard() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

XmlDoc::XmlDoc(const std::string &xml)
    : doc_(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "fixture.xml", nullptr,
                         XML_PARSE_NONET)) {}

XmlDoc::~XmlDoc() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
}

xmlNode *XmlDoc::root() const {
    return doc_ != nullptr ? xmlDocGetRootElement(doc_) : nullptr;
}

ChildResult run_in_child(const std::function<int()> &body, const std::string &input) {
    // Output still buffered at the fork would be duplicated in the child and turn up in the
    // captured text.
    std::fflush(nullptr);
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        int code = body();
        // _exit does not flush stdio, so what body printed would be lost without this.
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // Feed the input from a second child so that a large input cannot
    // deadlock against a child that writes before it reads.
    pid_t feeder = ::fork();
    if (feeder == 0) {
        ::close(out_pipe[0]);
        std::size_t done = 0;
        while (done < input.size()) {
            ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(in_pipe[1]);
    ChildResult result;
    char buffer[65536];
    ssize_t n;
    // Reading ends when no process holds the write end any more, which is why the parent closed
    // its own copy. Draining comes before waitpid, since a child blocked on a full pipe would
    // never exit.
    while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::waitpid(feeder, nullptr, 0);
    // A child killed by a signal leaves exit_code at -1 and sets signal instead.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

HookGuard *HookGuard::active_ = nullptr;

HookGuard::HookGuard() {
    active_ = this;
    TOLVerrorLogFunc = collect;
}

HookGuard::~HookGuard() {
    TOLVerrorLogFunc = nullptr;
    active_ = nullptr;
}

void HookGuard::collect(const char *file, int, int priority, const char *format, ...) {
    EXPECT_EQ(priority, 7);
    const std::string name(file);
    EXPECT_TRUE(name.find("src/tolv_kobl/") != std::string::npos ||
                name.find("src/files/") != std::string::npos)
        << file;
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures and uses up args, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative n, a formatting error, gives an empty text. The size + 1 below lets the
    // terminator land on the string's own closing null.
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    if (active_ != nullptr) active_->reports.push_back(text);
}

std::string hex(const void *data, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out += ' ';
        // High half first: byte 14 gives 0 and then E, so "0E".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

const char *latin1_locale(const TempDir &dir) {
    if (const char *name = std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1")) return name;
    const std::string target = dir.at("de_DE.ISO-8859-1");
    const std::string command = "localedef -i de_DE -f ISO-8859-1 '" + target + "' >/dev/null 2>&1";
    // A missing localedef also ends here, as the shell then returns non-zero.
    if (std::system(command.c_str()) != 0) return nullptr;
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    // The locale is looked up by name under LOCPATH, so target had to end in this same name.
    // LOCPATH stays set for the rest of the process.
    return std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1");
}

} // namespace tolv_test
