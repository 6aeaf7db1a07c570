// SPDX-License-Identifier: Apache-2.0
// Certificate subjects through libcrypto opened with dlopen: only the few
// calls needed, declared here so the build needs no OpenSSL headers.
#include "cert_subject.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// OpenSSL's flags of X509_NAME_print_ex, as its headers define them.
constexpr unsigned long kStrRfc2253 = 0x1 | 0x2 | 0x4 | 0x10 | 0x100 | 0x200;
// Makes the printer escape bytes above 0x7F. With it é, the bytes C3 A9, prints as \C3\A9;
// read_cert_subject clears it for the forms that keep UTF-8.
constexpr unsigned long kEscMsb = 0x4;
constexpr unsigned long kEscQuote = 0x8;
constexpr unsigned long kSepCommaPlus = 1ul << 16;
constexpr unsigned long kSepCommaPlusSpace = 2ul << 16;
constexpr unsigned long kReverse = 1ul << 20;
constexpr unsigned long kSpaceAroundEq = 1ul << 23;
constexpr unsigned long kDumpUnknownFields = 1ul << 24;
// A certificate usually stores its name from the country down, while RFC 2253 writes the last part
// first. The reverse flag gives that order, as in CN=a,O=b,C=c.
constexpr unsigned long kNameRfc2253 = kStrRfc2253 | kSepCommaPlus | kReverse | kDumpUnknownFields;
// Has no reverse flag, so the parts keep the certificate's own order, as in C = c, O = b, CN = a.
constexpr unsigned long kNameOneline =
    kStrRfc2253 | kEscQuote | kSepCommaPlusSpace | kSpaceAroundEq;
// The header macro that returns a memory BIO's data is a BIO_ctrl call with this command. A macro
// has no symbol for dlsym to find, so the call is spelled out here.
constexpr int kBioCtrlInfo = 3;
// 1048576 bytes, which also keeps the size within the int that bio_new_mem_buf takes.
constexpr long kMaxCertificate = 1 << 20;

// The signatures are written by hand with void pointers for the library's opaque types. The
// compiler cannot compare them with the library, so a change here must match its C declarations
// exactly. The pointers stay null until open_crypto binds them.
struct Crypto {
    void *handle = nullptr;
    void *(*bio_new_mem_buf)(const void *, int) = nullptr;
    const void *(*bio_s_mem)() = nullptr;
    void *(*bio_new)(const void *) = nullptr;
    int (*bio_free)(void *) = nullptr;
    long (*bio_ctrl)(void *, int, long, void *) = nullptr;
    void *(*pem_read_bio_x509)(void *, void **, void *, void *) = nullptr;
    void *(*d2i_x509)(void **, const unsigned char **, long) = nullptr;
    void (*x509_free)(void *) = nullptr;
    void *(*x509_get_subject_name)(const void *) = nullptr;
    int (*x509_name_print_ex)(void *, const void *, int, unsigned long) = nullptr;
    char *(*x509_name_oneline)(const void *, char *, int) = nullptr;
    void (*crypto_free)(void *, const char *, int) = nullptr;
};

// The pointer type is deduced from the slot, so the cast agrees with the field's declaration.
// False means the library has no such symbol.
template <typename F> bool bind(void *handle, const char *name, F &slot) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

bool open_crypto(Crypto &c, std::string &why) {
    // RTLD_NOW resolves the library's symbols here, so a broken installation fails with a message
    // and not in a later call. RTLD_LOCAL keeps its symbols from serving other libraries loaded
    // later.
    c.handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (c.handle == nullptr) {
        const char *e = dlerror();
        why = std::string("reading a certificate needs OpenSSL's libcrypto (libcrypto.so.3, "
                          "Debian package libssl3), which cannot be loaded: ") +
              (e != nullptr ? e : "unknown error");
        return false;
    }
    bool ok = bind(c.handle, "BIO_new_mem_buf", c.bio_new_mem_buf) &&
              bind(c.handle, "BIO_s_mem", c.bio_s_mem) && bind(c.handle, "BIO_new", c.bio_new) &&
              bind(c.handle, "BIO_free", c.bio_free) && bind(c.handle, "BIO_ctrl", c.bio_ctrl) &&
              bind(c.handle, "PEM_read_bio_X509", c.pem_read_bio_x509) &&
              bind(c.handle, "d2i_X509", c.d2i_x509) && bind(c.handle, "X509_free", c.x509_free) &&
              bind(c.handle, "X509_get_subject_name", c.x509_get_subject_name) &&
              bind(c.handle, "X509_NAME_print_ex", c.x509_name_print_ex) &&
              bind(c.handle, "X509_NAME_oneline", c.x509_name_oneline) &&
              bind(c.handle, "CRYPTO_free", c.crypto_free);
    if (!ok) why = "libcrypto.so.3 lacks a function a certificate is read with";
    return ok;
}

std::optional<std::string> read_file(const std::string &file, std::string &why) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both matter because the file's type is checked
    // only after it is open.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = file + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat st;
    // Asks the open descriptor and not the name, so the file that is checked is the one that is
    // read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = file + ": not a regular file";
    } else if (st.st_size > kMaxCertificate) {
        why = file + ": larger than a certificate";
    } else {
        text.emplace();
        char piece[8192];
        for (;;) {
            ssize_t n = read(fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            // An error drops what was read so far and leaves through the break below. At the end
            // of the file n is 0 and the text is kept.
            if (n < 0) {
                why = file + ": " + std::strerror(errno);
                text.reset();
            }
            if (n <= 0) break;
            text->append(piece, static_cast<std::size_t>(n));
            // Checked again while reading, because the file may grow after fstat. Exactly 1048576
            // bytes pass; one more is refused.
            if (text->size() > static_cast<std::size_t>(kMaxCertificate)) {
                why = file + ": larger than a certificate";
                text.reset();
                break;
            }
        }
    }
    close(fd);
    return text;
}

// Prints into a memory BIO and copies the bytes out before the BIO, which owns them, is freed. The
// length comes from bio_ctrl, since the buffer need not end in a null byte.
std::optional<std::string> print_name(const Crypto &c, const void *name, unsigned long flags) {
    void *bio = c.bio_new(c.bio_s_mem());
    if (bio == nullptr) return std::nullopt;
    std::optional<std::string> out;
    if (c.x509_name_print_ex(bio, name, 0, flags) >= 0) {
        char *data = nullptr;
        long n = c.bio_ctrl(bio, kBioCtrlInfo, 0, &data);
        if (n >= 0) out.emplace(data != nullptr ? data : "", static_cast<std::size_t>(n));
    }
    c.bio_free(bio);
    return out;
}

} // namespace

// Reads the file before it touches libcrypto, so an unreadable file is reported even where the
// library is not installed. The library is opened on the first call that gets that far; its
// outcome, good or bad, is kept for later calls.
std::optional<CertSubject> read_cert_subject(const std::string &file, std::string &why) {
    std::optional<std::string> bytes = read_file(file, why);
    if (!bytes) return std::nullopt;
    // The library is kept open: unloading it at exit gains nothing.
    static Crypto crypto;
    static bool opened = false;
    static std::string open_failure;
    if (!opened && open_failure.empty() && !open_crypto(crypto, open_failure)) {
        why = open_failure;
        return std::nullopt;
    }
    // An earlier call failed to open the library, so the same reason is given again without
    // another attempt.
    if (!open_failure.empty()) {
        why = open_failure;
        return std::nullopt;
    }
    opened = true;
    const Crypto &c = crypto;
    void *cert = nullptr;
    // The marker is searched for in the whole text, because a PEM file may have other text ahead
    // of its first block.
    if (bytes->find("-----BEGIN") != std::string::npos) {
        void *bio = c.bio_new_mem_buf(bytes->data(), static_cast<int>(bytes->size()));
        if (bio != nullptr) {
            cert = c.pem_read_bio_x509(bio, nullptr, nullptr, nullptr);
            c.bio_free(bio);
        }
    } else {
        // d2i_X509 moves the pointer it is given past what it parsed, so it gets a variable of its
        // own.
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes->data());
        cert = c.d2i_x509(nullptr, &p, static_cast<long>(bytes->size()));
    }
    if (cert == nullptr) {
        why = file + ": no certificate can be read from it (neither PEM nor DER)";
        return std::nullopt;
    }
    // Frees the certificate on every return below. The subject name points into the certificate,
    // so it must not be freed itself or used after this goes.
    std::unique_ptr<void, void (*)(void *)> held(cert, c.x509_free);
    const void *name = c.x509_get_subject_name(cert);
    std::optional<std::string> plain = print_name(c, name, kNameRfc2253 & ~kEscMsb);
    std::optional<std::string> hex = print_name(c, name, kNameRfc2253);
    std::optional<std::string> oneline = print_name(c, name, kNameOneline & ~kEscMsb);
    // With a null buffer the library allocates the string, which therefore goes back through
    // crypto_free on both paths below.
    char *legacy = c.x509_name_oneline(name, nullptr, 0);
    if (!plain || !hex || !oneline || legacy == nullptr) {
        if (legacy != nullptr) c.crypto_free(legacy, __FILE__, __LINE__);
        why = file + ": its subject cannot be printed";
        return std::nullopt;
    }
    // The initialisers follow the order of the struct's fields. The legacy form is copied into its
    // string here, before the original is freed.
    CertSubject out{*plain, *hex, legacy, *oneline};
    c.crypto_free(legacy, __FILE__, __LINE__);
    return out;
}

} // namespace cli
