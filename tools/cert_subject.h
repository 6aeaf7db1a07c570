// SPDX-License-Identifier: Apache-2.0
// The subject of an X.509 certificate, in the forms servers hand it over.
// OpenSSL's libcrypto is opened only when a certificate is read, so that the
// tool's other commands start without it.
#ifndef TOLVANEX_TOOL_CERT_SUBJECT_H
#define TOLVANEX_TOOL_CERT_SUBJECT_H

#include <optional>
#include <string>

namespace cli {

struct CertSubject {
    std::string rfc2253;     // RFC 2253, UTF-8 kept (mod_ssl's default)
    std::string rfc2253_hex; // RFC 2253, bytes above 0x7F as \HH (nginx's $ssl_client_s_dn)
    std::string legacy;      // the slash form with \xHH escapes (+LegacyDNStringFormat)
    std::string oneline;     // " = " and ", " between parts, UTF-8 kept
};

// The subject of the first certificate in `file` (PEM, else DER); nothing,
// with the reason in `why`, when the file or libcrypto cannot be read.
std::optional<CertSubject> read_cert_subject(const std::string &file, std::string &why);

} // namespace cli

#endif
