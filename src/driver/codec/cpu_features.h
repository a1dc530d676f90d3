// What the processor offers beyond the i686 the library is built for.
//
// The wide character routines of the codec use SSE2 when the processor has
// it (every x86 processor made since about 2004) and their plain forms
// otherwise, so the library still loads and runs on an older one. The
// answer is found once, when the library is loaded, and never changes.
#pragma once

// An out-of-line routine that uses SSE2, and the short helpers inlined into
// it. Only these are compiled for SSE2. Such a routine aligns its own stack
// to the 16 bytes its vector values need there: a 32-bit Windows caller
// keeps only 4, and a Linux host built with a smaller stack boundary than
// the ABI's 16 would otherwise crash in it.
#define KALTRY_SSE2_ROUTINE __attribute__((target("sse2"), force_align_arg_pointer))
#define KALTRY_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline

namespace kaltry {

// Whether the SSE2 routines may run.
bool HasSse2();

// For tests: makes HasSse2 answer no (true) or what the processor offers
// (false), so that the plain forms can be run on a machine with SSE2.
void ForcePlainCharacterRoutines(bool plain);

}  // namespace kaltry
