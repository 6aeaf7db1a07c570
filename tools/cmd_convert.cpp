// SPDX-License-Identifier: Apache-2.0
// convert: an ACL file in the other language, checked by reading it back.
#include "commands.h"
#include "edit_target.h"
#include "lint_report.h"
#include "lookup.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace cli {

namespace {

constexpr const char *kConvertHelp =
    "Usage: tolvanex convert FILE --to xacml --resource R [-o OUT] [--force]\n"
    "       tolvanex convert FILE --to kobl [-o OUT]\n"
    "Read an ACL file of either language and write it in the one named by\n"
    "--to, on standard output or into OUT. An ACL holding a credential that\n"
    "matches nobody is refused, since the written file would let more in. A\n"
    "policy that the library would not read back as the same ACL is refused\n"
    "unless --force is given.\n"
    "\n"
    "  --to LANG       xacml or kobl\n"
    "  --resource R    the resource the XACML policy is about (needed for xacml)\n"
    "  -o, --output F  write F instead of standard output; a link on its way\n"
    "                  is followed only where its owner owns what it leads to\n"
    "  --force         write a policy that does not read back, with a warning\n"
    "\n"
    "Exit status: 0 written, 2 FILE cannot be loaded or OUT cannot be written,\n"
    "64 usage error.\n";

constexpr OptionSpec kConvertOptions[] = {
    {"--to", {}, "xacml or kobl"},
    {"--resource", {}, "a value"},
    {"--output", "-o", "a file name"},
    {"--force"},
};
constexpr CommandSpec kConvert{"convert", kConvertHelp, kConvertOptions};

// Entry by entry in the library's own language, leaving out the entries
// that write no XACML rule (they allow and deny nothing, so decide nothing).
std::string decisive_text(const TOLVkoblAcl *acl) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&buffer, &size);
    if (stream == nullptr) return {};
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next)
        if (e->allowed != 0 || e->denied != 0) TOLVkoblEntryPrint(e, stream);
    // The buffer and its size are only settled once the stream is closed, so the text is taken
    // after this. The buffer then belongs to this function and must be freed.
    std::fclose(stream);
    std::string text(buffer != nullptr ? buffer : "", size);
    std::free(buffer);
    return text;
}

// Saves the policy beside nothing of the user's and reads it back with the
// library, the only sure test of what a server would make of it. Empty when
// it reads back as the ACL it came from; else why not.
std::string read_back_fault(const TOLVkoblAcl *acl, const std::string &resource) {
    const char *dir = std::getenv("TMPDIR");
    std::string file =
        std::string(dir != nullptr && dir[0] != '\0' ? dir : P_tmpdir) + "/tolvanex.XXXXXX";
    // mkstemp creates the file and writes the final name over the Xs in place, hence the writable
    // data(). The descriptor is closed at once because the library opens the file by name.
    int fd = mkstemp(file.data());
    if (fd < 0) return "no temporary file to try it in";
    close(fd);
    std::string fault;
    if (TOLVxacmlAclSave(acl, file.c_str(), resource.c_str()) != 1) {
        fault = "it cannot be saved";
    } else if (AclPtr back(TOLVxacmlAclLoadFile(file.c_str())); back == nullptr) {
        // The reasons come from the file itself, so they must be gathered before the unlink below.
        std::string reasons = lint_reasons(file);
        fault = "the library would refuse the written policy" +
                (reasons.empty() ? "" : " (" + reasons + ")") +
                ", so a server would refuse every request under it";
    } else if (decisive_text(back.get()) != decisive_text(acl)) {
        fault = "the written policy reads back as a different ACL";
    }
    // Reached on every outcome once the file exists; the one early return comes before there is
    // anything to remove.
    unlink(file.c_str());
    return fault;
}

} // namespace

// Options are checked as a set before FILE is read: xacml without --resource is a usage error, and
// so is kobl with it. After loading, the widening check comes first, then for xacml the read-back,
// and only then is OUT touched, so a refused conversion leaves an existing OUT as it was.
int cmd_convert(const Args &args) {
    const char *cmd = kConvert.name;
    Parsed p;
    if (std::optional<int> stop = parse(kConvert, args, p)) return *stop;
    if (p.operands().empty()) return usage_error(cmd, "missing FILE");
    if (p.operands().size() > 1) return usage_error(cmd, "more than one FILE: " + p.operands()[1]);
    const std::string &file = p.operands()[0];
    std::optional<std::string> to = p.value("--to");
    std::optional<std::string> resource = p.value("--resource");
    std::optional<std::string> output = p.value("--output");
    if (!to) return usage_error(cmd, "missing --to xacml or --to kobl");
    bool to_xacml = *to == "xacml";
    if (!to_xacml && *to != "kobl")
        return usage_error(cmd, "--to takes xacml or kobl, not '" + *to + "'");
    if (to_xacml && !resource) return usage_error(cmd, "--to xacml needs --resource");
    if (!to_xacml && resource) return usage_error(cmd, "--resource applies to --to xacml only");
    if (output && output->empty()) return usage_error(cmd, "the output file name is empty");

    AclPtr acl(TOLVkoblAclLoadFile(file.c_str()));
    if (acl == nullptr) {
        std::fprintf(stderr, "tolvanex convert: %s cannot be loaded as an ACL\n", file.c_str());
        report_lint_errors(file);
        return kCannot;
    }
    // This comes before --force is looked at, so --force cannot get past it.
    if (!refuse_widening(cmd, acl.get())) return kCannot;
    if (to_xacml) {
        // Three outcomes: no fault writes silently, a fault without --force stops here, and a
        // fault with --force prints a warning and writes. The trial is made even when the policy
        // is bound for standard output.
        std::string fault = read_back_fault(acl.get(), *resource);
        if (!fault.empty() && !p.has("--force")) {
            std::fprintf(stderr,
                         "tolvanex convert: not written: %s; --force writes it all the same\n",
                         fault.c_str());
            return kCannot;
        }
        if (!fault.empty()) std::fprintf(stderr, "tolvanex convert: warning: %s\n", fault.c_str());
        if (output) {
            // The name to write may differ from the one given, as when a link is followed. The
            // save uses the resolved name, while the message keeps the one the user typed.
            std::optional<std::string> target = written_target(cmd, *output);
            if (!target) return kCannot;
            if (TOLVxacmlAclSave(acl.get(), target->c_str(), resource->c_str()) != 1) {
                std::fprintf(stderr, "tolvanex convert: cannot write %s\n", output->c_str());
                return kCannot;
            }
            return kOk;
        }
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stdout);
        TOLVxacmlAclPrint(acl.get(), stdout, resource->c_str());
        return flush_stdout();
    }
    // The way to kobl has no read-back trial, so --force changes nothing here.
    if (output) {
        std::optional<std::string> target = written_target(cmd, *output);
        if (!target) return kCannot;
        if (TOLVkoblAclSave(acl.get(), target->c_str()) != 1) {
            std::fprintf(stderr, "tolvanex convert: cannot write %s\n", output->c_str());
            return kCannot;
        }
        return kOk;
    }
    std::fputs("<?xml version=\"1.0\"?>\n", stdout);
    TOLVkoblAclPrint(acl.get(), stdout);
    return flush_stdout();
}

} // namespace cli
