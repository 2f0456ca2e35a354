#pragma once

/** Whether the processor runs AVX2. The vector kernels of the measuring are each built for it and
    for any x86-64, and one is chosen by this on its first call; not by the compilers' ifunc
    clones, whose resolver runs while the program is loaded, before a sanitizer's runtime is up:
    the thread sanitizer's instrumentation of it crashed every program at its start. */
inline bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports ("avx2");
    return avx2;
}
