// convert: an ACL file in the other language, checked by reading it back.
#include "commands.h"
#include "lookup.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace cli {

namespace {

constexpr const char *kConvertHelp =
    "Usage: tolvanex convert FILE --to xacml --resource R [-o OUT]\n"
    "       tolvanex convert FILE --to kobl [-o OUT]\n"
    "Read an ACL file of either language and write it in the one named by\n"
    "--to, on standard output or into OUT.\n"
    "\n"
    "  --to LANG       xacml or kobl\n"
    "  --resource R    the resource the XACML policy is about (needed for xacml)\n"
    "  -o, --output F  write F instead of standard output\n"
    "\n"
    "Exit status: 0 written, 2 FILE cannot be loaded or OUT cannot be written,\n"
    "64 usage error.\n";

constexpr OptionSpec kConvertOptions[] = {
    {"--to", {}, "xacml or kobl"},
    {"--resource", {}, "a value"},
    {"--output", "-o", "a file name"},
};
constexpr CommandSpec kConvert{"convert", kConvertHelp, kConvertOptions};

// Why the library would refuse a written policy: the subjects written for
// credentials with an AURI are not read back.
std::string unreadable_reason(const TOLVkoblAcl *acl) {
    int entry = 0;
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        ++entry;
        if (e->allowed == 0 && e->denied == 0) continue; // writes no rule
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
            if (c->auri != nullptr)
                return "entry " + std::to_string(entry) + " names the credential " +
                       (c->auri[0] != '\0' ? c->auri : "(empty AURI)");
    }
    return "";
}

// Reads a written policy back with the library, the only sure test.
bool policy_reads_back(const TOLVkoblAcl *acl, const std::string &written,
                       const std::string &resource) {
    std::string file = written;
    if (file.empty()) {
        const char *dir = std::getenv("TMPDIR");
        file = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/tolvanex.XXXXXX";
        int fd = mkstemp(file.data());
        if (fd < 0) return true; // cannot tell; say nothing
        close(fd);
        if (TOLVxacmlAclSave(acl, file.c_str(), resource.c_str()) != 1) {
            unlink(file.c_str());
            return true;
        }
    }
    TOLVkoblAcl *back = TOLVxacmlAclLoadFile(file.c_str());
    if (written.empty()) unlink(file.c_str());
    TOLVkoblAclFree(back);
    return back != nullptr;
}

} // namespace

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
        return kCannot;
    }
    int status = kOk;
    if (to_xacml) {
        if (output) {
            if (TOLVxacmlAclSave(acl.get(), output->c_str(), resource->c_str()) != 1)
                status = kCannot;
        } else {
            std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stdout);
            TOLVxacmlAclPrint(acl.get(), stdout, resource->c_str());
        }
        if (status == kOk && !policy_reads_back(acl.get(), output.value_or(""), *resource)) {
            std::string why = unreadable_reason(acl.get());
            std::fprintf(
                stderr,
                "tolvanex convert: warning: the library cannot read this policy back%s%s%s, "
                "so it would refuse every request under it\n",
                why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
        }
    } else if (output) {
        if (TOLVkoblAclSave(acl.get(), output->c_str()) != 1) status = kCannot;
    } else {
        std::fputs("<?xml version=\"1.0\"?>\n", stdout);
        TOLVkoblAclPrint(acl.get(), stdout);
    }
    if (status != kOk) {
        std::fprintf(stderr, "tolvanex convert: cannot write %s\n", output->c_str());
        return status;
    }
    return flush_stdout();
}

} // namespace cli
