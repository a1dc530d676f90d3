// Calling convention and export markers for every routine exchanged with the
// host. The host and the driver agree on the C calling convention (cdecl):
// arguments pushed right to left, the caller cleans the stack. A host built
// for __stdcall would need KALTRY_CALL changed to __stdcall here and nowhere
// else; the exported name stays "Driver" undecorated either way, because the
// Windows build exports it through a module-definition file.
#pragma once

#if defined(_WIN32)
#define KALTRY_CALL __cdecl
#define KALTRY_EXPORT
#else
#define KALTRY_CALL
#define KALTRY_EXPORT __attribute__((visibility("default")))
#endif

static_assert(sizeof(void*) == 4, "the host shares records with 32-bit addresses: build for i386");
