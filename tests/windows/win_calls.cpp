/*
 * Wraps loading, lookup and release of DLLs, passing module handles as void pointers. Each
 * successful load needs its own FreeDll, because Windows counts references.
 */
#include "win_calls.h"

#include <windows.h>

#include "hostemu/win32/message_box_capture.h"

namespace kaltry::windows_test {

void* LoadDll(const char* name, unsigned long* error) {
    hostemu::CaptureMessageBoxesOnThisThread();
    SetLastError(0);
    HMODULE module = LoadLibraryA(name);
    *error = module == nullptr ? GetLastError() : 0;
    return module;
}

void FreeDll(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

// GetModuleHandleA adds no reference, so asking does not keep the DLL loaded.
bool Resident(const char* name) { return GetModuleHandleA(name) != nullptr; }

void* ExportNamed(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void* ExportAt(void* module, uint16_t ordinal) {
    // MAKEINTRESOURCEA passes the ordinal in place of a name pointer.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace kaltry::windows_test
