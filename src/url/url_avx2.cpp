// The URL encoders for processors with AVX2: the 16-byte kernels in VEX
// form, with 32-byte blocks kept whole stored whole.
#include "url/url_paths.h"

#if defined(__x86_64__)
#define TOLV_URL_KERNEL(name) name##_avx2
#include "url/url_x86_kernels.inc"
#endif
