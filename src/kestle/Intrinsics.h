// The x86 intrinsics, for the files that use them; kept out of the headers
// everything includes, as they cost every file that reads them.
#pragma once

// GCC 12 takes the deliberately undefined lanes inside its AVX-512 helpers for
// uninitialised reads: those warnings are off for the header's own lines.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
