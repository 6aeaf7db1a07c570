// SPDX-License-Identifier: Apache-2.0
// Replays inputs through a fuzz target's LLVMFuzzerTestOneInput without
// libFuzzer, so that every build (GCC's too, and under the sanitizers or
// valgrind) runs the committed seeds: each argument is a file, or a
// directory whose files are read in the order of their names. A finding
// aborts, as under libFuzzer; an input that cannot be read fails the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace {

bool read_file(const std::string &name, std::vector<uint8_t> &out) {
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return false;
    out.clear();
    uint8_t chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The files an argument names: itself, or a directory's regular files.
bool inputs_of(const std::string &arg, std::vector<std::string> &out) {
    struct stat st;
    if (::stat(arg.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        out.push_back(arg);
        return true;
    }
    DIR *dir = ::opendir(arg.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir)) {
        const std::string path = arg + "/" + e->d_name;
        if (e->d_name[0] != '.' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(path);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    out.insert(out.end(), names.begin(), names.end());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|DIR...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
        if (!inputs_of(argv[i], inputs)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 1;
        }
    if (inputs.empty()) {
        std::fprintf(stderr, "%s: no input to replay\n", argv[0]);
        return 1;
    }
    std::vector<uint8_t> data;
    for (const std::string &name : inputs) {
        if (!read_file(name, data)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], name.c_str());
            return 1;
        }
        // An exact copy of its own, so that a read past the input's end is
        // one past an allocation, as under libFuzzer.
        auto *copy = static_cast<uint8_t *>(std::malloc(data.size() + (data.empty() ? 1 : 0)));
        if (copy == nullptr) return 1;
        if (!data.empty()) std::memcpy(copy, data.data(), data.size());
        LLVMFuzzerTestOneInput(copy, data.size());
        std::free(copy);
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
