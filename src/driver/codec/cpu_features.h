// What the processor offers beyond the i686 the library is built for.
//
// The wide character routines of the codec use SSE2 when the processor has
// it (every x86 processor made since about 2004) and their plain forms
// otherwise, so the library still loads and runs on an older one. The
// answer is found once, when the library is loaded, and never changes.
#pragma once

namespace kaltry {

// Whether the SSE2 routines may run.
bool HasSse2();

// For tests: makes HasSse2 answer no (true) or what the processor offers
// (false), so that the plain forms can be run on a machine with SSE2.
void ForcePlainCharacterRoutines(bool plain);

}  // namespace kaltry
