// Fuzz target holding the streaming reader of own-language ACL files to the
// tree path: for any file, both loaders give the same ACL or null and the
// same reports either way, with blank text kept or dropped as the first
// byte says.
#include "fuzz_support.h"
#include "support/load_paths.h"

#include <string>

#include <unistd.h>

using namespace tolv_test;

namespace {

// One file in a directory of its own, rewritten for every input.
const std::string &scratch_file() {
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp != nullptr ? tmp : P_tmpdir) + "/tolv_stream_XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        return dir + "/acl.kobl";
    }();
    return path;
}

void write_all(const std::string &path, const uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    const int old = xmlKeepBlanksDefault((data[0] & 1) != 0 ? 0 : 1);
    const std::string &path = scratch_file();
    write_all(path, data + 1, size - 1);
    for (Loader loader : {Loader::kobl, Loader::xacml}) {
        const LoadSeen tree = load_seen(path, loader, false);
        const LoadSeen streamed = load_seen(path, loader, true);
        FUZZ_CHECK(streamed.acl == tree.acl,
                   "streaming read a different ACL\ntree:   %s\nstream: %s", tree.acl.c_str(),
                   streamed.acl.c_str());
        FUZZ_CHECK(streamed.reports == tree.reports, "streaming reported differently");
    }
    xmlKeepBlanksDefault(old);
    return 0;
}
