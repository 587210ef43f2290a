// The wider instruction sets are compiled inside these regions only; the
// program picks the widest the processor has at run time.
#pragma once

#if defined(__clang__)
#define FNR_LANES_AVX2_BEGIN _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define FNR_LANES_AVX512_BEGIN                                                                                      \
    _Pragma(                                                                                                        \
        "clang attribute push (__attribute__((target(\"avx512f,avx512dq,avx512bw,avx512vl\"))), apply_to = function)")
#define FNR_LANES_END _Pragma("clang attribute pop")
#else
#define FNR_LANES_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define FNR_LANES_AVX512_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512dq,avx512bw,avx512vl\")")
#define FNR_LANES_END _Pragma("GCC pop_options")
#endif

namespace kestle {

// 16 where the processor runs every AVX-512 set the regions above compile for,
// 8 with AVX2, else 4.
inline int widestLanes() {
    static const int lanes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                                     __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
                                 ? 16
                             : __builtin_cpu_supports("avx2") ? 8
                                                              : 4;
    return lanes;
}

}  // namespace kestle
