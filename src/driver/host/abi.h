// Export markers for the driver's own entry points. The calling convention
// of every routine exchanged with the host (KALTRY_CALL, cdecl) is named in
// the host's C header. A host built for __stdcall would need KALTRY_CALL
// changed there and nowhere else; the exported name stays "Driver"
// undecorated either way, because the Windows build exports it through a
// module-definition file.
#pragma once

#include "kaltry/kaltry.h"

#if defined(_WIN32)
#define KALTRY_EXPORT
#else
#define KALTRY_EXPORT __attribute__((visibility("default")))
#endif
