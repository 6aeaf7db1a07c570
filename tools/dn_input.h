// SPDX-License-Identifier: Apache-2.0
// DNs as an administrator pastes them (from a log, a certificate, OpenSSL's
// output), read into the slash form the ACLs hold, or refused with the reason.
#ifndef TOLVANEX_TOOL_DN_INPUT_H
#define TOLVANEX_TOOL_DN_INPUT_H

#include "cli.h"

#include <optional>
#include <string>

namespace cli {

enum class DnForm { automatic, slash, rfc2253, oneline };

// "auto", "slash", "rfc2253" (or "rfc4514"), "oneline".
std::optional<DnForm> dn_form_named(const std::string &name);
const char *dn_form_label(DnForm form);

struct DnReading {
    std::optional<std::string> slash;   // the DN as ACLs hold it; nothing when refused
    DnForm read_as = DnForm::automatic; // the form it was read in
    bool escapes = false;               // \xHH escapes of a slash DN read as their bytes
    std::string why;                    // the refusal's reason
};

// Reads `text` in `form` (automatic: as the library's conversion detects it).
DnReading read_dn(const std::string &text, DnForm form);

// The user's or entry's DN from --dn (in the form of --dn-form) or --cert,
// a relative certificate name taken from `base` when given. Refusals and the
// warning for \xHH escapes are printed; a status when the command must stop.
std::optional<int> dn_from_options(const char *command, const Parsed &p,
                                   std::optional<std::string> &dn, const std::string &base = {});

// The option table rows of dn_from_options beside --dn.
#define TOLV_DN_SOURCE_OPTIONS                                                                     \
    {"--dn-form", {}, "a DN form"}, {                                                              \
        "--cert", {}, "a certificate file"                                                         \
    }

} // namespace cli

#endif
