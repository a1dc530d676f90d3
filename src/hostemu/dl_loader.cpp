// The loader on POSIX systems, through dlopen.
#include <dlfcn.h>

#include <cstdio>

#include "hostemu/loader.h"

namespace hostemu {
namespace {

// dlerror also clears the pending message, so it is read once and kept. Call this before dlclose,
// which may replace the message.
void Fail(DriverLibrary* library, const char* what) {
    const char* reason = dlerror();
    std::snprintf(library->error, sizeof library->error, "%s%s%s", what, reason != nullptr ? ": " : "",
                  reason != nullptr ? reason : "");
}

}  // namespace

LoadOutcome LoadDriverLibrary(const char* path, DriverLibrary* library) {
    *library = DriverLibrary{};
    // Drops a message left by an earlier call, so that Fail cannot report it for this load.
    dlerror();
    // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load instead of
    // a later call.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        Fail(library, "cannot load the driver library");
        return LoadOutcome::kOpenFailed;
    }
    // POSIX returns functions as void*; copy the address over.
    void* driver = dlsym(handle, "Driver");
    void* startup = dlsym(handle, "LibraryStartup");
    if (driver == nullptr || startup == nullptr) {
        Fail(library, driver == nullptr ? "the library exports no Driver" : "the library exports no LibraryStartup");
        dlclose(handle);
        return LoadOutcome::kEntryMissing;
    }
    StartupEntry startupEntry = reinterpret_cast<StartupEntry>(startup);
    if (startupEntry() == 0) {
        // A refusal is not a loader error, so dlerror has nothing to add and Fail is not used.
        std::snprintf(library->error, sizeof library->error, "the driver refused the load at start-up");
        dlclose(handle);
        return LoadOutcome::kRefused;
    }
    // The record is filled only after start-up has succeeded. After a failure its handle stays
    // null, and UnloadDriverLibrary does nothing with it.
    library->handle = handle;
    library->driver = reinterpret_cast<DriverEntry>(driver);
    library->startup = startupEntry;
    return LoadOutcome::kLoaded;
}

void UnloadDriverLibrary(DriverLibrary* library) {
    if (library->handle != nullptr) dlclose(library->handle);
    library->handle = nullptr;
    library->driver = nullptr;
    library->startup = nullptr;
}

bool LibraryResident(const char* path) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but still adds a
    // reference; the dlclose below takes that one back.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

}  // namespace hostemu
