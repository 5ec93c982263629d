#pragma once
// Whether the hand-written SSE2 kernels are built. SSE2 is part of every x86-64
// processor; elsewhere, or with QUENVALE_NO_SIMD defined, the portable loops
// beside each kernel are used, with the same results.
#if defined(__SSE2__) && !defined(QUENVALE_NO_SIMD)
#define QUENVALE_SSE2 1
#include <emmintrin.h>
#else
#define QUENVALE_SSE2 0
#endif
