// SPDX-License-Identifier: Apache-2.0
// The public header compiled as C++ under strict warnings.
#include "tolvanex.h"

#include <cstdlib>
#include <cstring>

int main() {
    char *decoded = TOLVhttpUrlDecode("a+b%21");
    const bool ok = decoded != nullptr && std::strcmp(decoded, "a b!") == 0 &&
                    TOLVkoblPermFromChar("read") == TOLV_PERM_READ;
    std::free(decoded);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
