/*
 * Detects x86 SIMD features at run time and picks which nearest and bilinear zoom kernels to use.
 * cpuKernelSet finds the widest set the CPU supports, and cappedKernelSet lowers it to a set named
 * in the FRAMESCALER_CPU environment variable. dispatchKernelSet does this once per process and
 * caches the result, and bestKernels turns it into a cached pair of kernel tables through
 * kernelsFor. usableKernelSets lists every set up to the dispatched one. On non-x86 builds the
 * result is always the portable C pair.
 */
#include "Zoom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace framescaler {

bool cpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    // __builtin_cpu_supports needs the CPU model data that __builtin_cpu_init fills in, which may
    // not have happened yet when this runs from a static initializer; calling it again costs
    // little.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool cpuHasAvx512() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

bool cpuHasAvx512Vbmi() {
#if defined(__x86_64__)
    // There is no init call of its own: cpuHasAvx512 runs it first, and the && skips the vbmi
    // query whenever that returns false.
    return cpuHasAvx512() && __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

const char *kernelSetName(KernelSet set) {
    switch (set) {
    case KernelSet::C:
        return "c";
    case KernelSet::SSE2:
        return "sse2";
    case KernelSet::AVX2:
        return "avx2";
    case KernelSet::AVX512:
        return "avx512";
    case KernelSet::AVX512_VBMI:
        return "avx512vbmi";
    }
    return "";
}

KernelChoice kernelsFor(KernelSet set) {
#if defined(__x86_64__) || defined(__i386__)
    switch (set) {
    case KernelSet::C:
        // Leaves the switch for the portable pair at the end, the same pair non-x86 builds get.
        break;
    case KernelSet::SSE2:
        return {&kNearest_SSE2, &kBilinear_SSE2};
    case KernelSet::AVX2:
        return {&kNearest_AVX2, &kBilinear_AVX2};
    // The AVX-512 sets only blend faster; AVX2 already picks nearest pixels as fast as memory goes.
    case KernelSet::AVX512:
        return {&kNearest_AVX2, &kBilinear_AVX512};
    case KernelSet::AVX512_VBMI:
        return {&kNearest_AVX2, &kBilinear_AVX512_VBMI};
    }
#else
    (void)set;
#endif
    return {&kNearest_C, &kBilinear_C};
}

KernelSet cpuKernelSet() {
#if defined(__x86_64__) || defined(__i386__)
    // Checked from most capable down; AVX2 is required too because both AVX-512 choices run the
    // AVX2 nearest kernel.
    if (cpuHasAvx2() && cpuHasAvx512Vbmi()) return KernelSet::AVX512_VBMI;
    if (cpuHasAvx2() && cpuHasAvx512()) return KernelSet::AVX512;
    if (cpuHasAvx2()) return KernelSet::AVX2;
    return KernelSet::SSE2;
#else
    return KernelSet::C;
#endif
}

KernelSet cappedKernelSet(KernelSet cpu, const char *cap, bool *unknownCap) {
    if (unknownCap) *unknownCap = false;
    if (!cap) return cpu;
    for (const KernelSet set : kKernelSets)
        if (std::strcmp(cap, kernelSetName(set)) == 0) return std::min(set, cpu);
    if (unknownCap) *unknownCap = true;
    return cpu;
}

KernelSet dispatchKernelSet() {
    // A function-local static initialised by a lambda runs once, with thread-safe initialisation,
    // so the variable is read and any warning printed only once per process.
    static const KernelSet set = [] {
        const char *cap = std::getenv("FRAMESCALER_CPU");
        bool unknown = false;
        const KernelSet capped = cappedKernelSet(cpuKernelSet(), cap, &unknown);
        if (unknown)
            std::fprintf(stderr,
                         "framescaler: FRAMESCALER_CPU=%s names no kernel set (c, sse2, avx2, avx512, "
                         "avx512vbmi); using %s\n",
                         cap, kernelSetName(capped));
        return capped;
    }();
    return set;
}

std::vector<KernelSet> usableKernelSets() {
    std::vector<KernelSet> sets;
    for (const KernelSet set : kKernelSets)
        if (set <= dispatchKernelSet()) sets.push_back(set);
    return sets;
}

const KernelChoice &bestKernels() {
    // Cached like the set, so every caller shares one table pair for the life of the process.
    static const KernelChoice choice = kernelsFor(dispatchKernelSet());
    return choice;
}

}  // namespace framescaler
