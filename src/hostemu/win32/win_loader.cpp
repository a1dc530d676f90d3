// The loader on Windows, through LoadLibrary.
//
// KALTRY.dll runs its start-up step in DllMain, so there is no start-up
// entry to call: a start-up that refuses the load makes LoadLibrary fail with
// ERROR_DLL_INIT_FAILED, and Windows has already unloaded the library again.
// Driver is found twice, by its export ordinal 2 and by its name, and the two
// must agree.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "hostemu/loader.h"
#include "hostemu/win32/message_box_capture.h"

namespace hostemu {
namespace {

constexpr WORD kDriverOrdinal = 2;

void Describe(DriverLibrary* library, const char* what, DWORD code) {
    char reason[160] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason,
                   sizeof reason, nullptr);
    // FormatMessage ends its text with CR LF.
    for (char* end = reason + std::strlen(reason); end > reason && (end[-1] == '\n' || end[-1] == '\r');) *--end = 0;
    std::snprintf(library->error, sizeof library->error, "%s (error %lu%s%s)", what, static_cast<unsigned long>(code),
                  reason[0] != 0 ? ": " : "", reason);
}

}  // namespace

LoadOutcome LoadDriverLibrary(const char* path, DriverLibrary* library) {
    *library = DriverLibrary{};
    // The start-up step may show a message box on this thread.
    CaptureMessageBoxesOnThisThread();
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        DWORD code = GetLastError();
        if (code == ERROR_DLL_INIT_FAILED) {
            Describe(library, "the driver refused the load at start-up", code);
            return LoadOutcome::kRefused;
        }
        Describe(library, "cannot load the driver library", code);
        return LoadOutcome::kOpenFailed;
    }
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(kDriverOrdinal));
    FARPROC byName = GetProcAddress(module, "Driver");
    if (byOrdinal == nullptr || byName == nullptr || byOrdinal != byName) {
        std::snprintf(library->error, sizeof library->error, "%s",
                      byName == nullptr     ? "the library exports no Driver"
                      : byOrdinal == nullptr ? "the library exports nothing at ordinal 2"
                                             : "ordinal 2 of the library is not Driver");
        FreeLibrary(module);
        return LoadOutcome::kEntryMissing;
    }
    library->handle = module;
    library->driver = reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(byName));
    library->startup = nullptr;
    return LoadOutcome::kLoaded;
}

void UnloadDriverLibrary(DriverLibrary* library) {
    if (library->handle != nullptr) FreeLibrary(static_cast<HMODULE>(library->handle));
    library->handle = nullptr;
    library->driver = nullptr;
    library->startup = nullptr;
}

bool LibraryResident(const char* path) { return GetModuleHandleA(path) != nullptr; }

}  // namespace hostemu
