/*
 * Keeps the processor's answer apart from the switch that HasSse2 reads, so that forcing the plain
 * forms can be undone.
 */
#include "codec/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kaltry {
namespace {

bool ProcessorHasSse2() {
#if defined(__x86_64__)
    return true;
#elif defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & bit_SSE2) != 0;
#else
    return false;
#endif
}

const bool processorHasSse2 = ProcessorHasSse2();
// Must stay below processorHasSse2: initialisers here run in order of definition.
bool useSse2 = processorHasSse2;

}  // namespace

bool HasSse2() { return useSse2; }

void ForcePlainCharacterRoutines(bool plain) { useSse2 = plain ? false : processorHasSse2; }

}  // namespace kaltry
