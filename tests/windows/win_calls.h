// The few Win32 calls the tests make, behind plain declarations: a test
// file that reads the recorder (hostemu/recorder.h declares the portable
// MessageBoxA) cannot include <windows.h> as well.
#pragma once

#include <cstdint>
#include <string>

namespace kaltry::windows_test {

constexpr unsigned long kErrorDllInitFailed = 1114;  // ERROR_DLL_INIT_FAILED

// LoadLibraryA on the calling thread, with its message boxes captured; null
// and the Windows error code on failure.
void* LoadDll(const char* name, unsigned long* error);
void FreeDll(void* module);
bool Resident(const char* name);
void* ExportNamed(void* module, const char* name);
void* ExportAt(void* module, uint16_t ordinal);

}  // namespace kaltry::windows_test
