// Loads the driver library the way the host does: load it, find Driver and
// LibraryStartup, and run LibraryStartup once. A start-up that answers 0
// refuses the load, and the library is unloaded again.
//
// The driver's state is process-wide. Unloading the library and loading it
// again gives a driver in its state after load (the library is really taken
// out of the process when no one else holds it; LibraryResident tells).
#pragma once

#include <cstdint>

#include "host/records.h"

namespace hostemu {

typedef DriverRoutine DriverEntry;
typedef LibraryStartupRoutine StartupEntry;

enum class LoadOutcome {
    kLoaded,
    kOpenFailed,    // the file could not be loaded
    kEntryMissing,  // Driver or LibraryStartup is not exported
    kRefused,       // LibraryStartup answered 0
};

struct DriverLibrary {
    void* handle;
    DriverEntry driver;
    StartupEntry startup;
    char error[256];  // why a load failed
};

LoadOutcome LoadDriverLibrary(const char* path, DriverLibrary* library);
// Unloads a loaded library; does nothing for one that is not loaded.
void UnloadDriverLibrary(DriverLibrary* library);
// Whether the library at path is in the process now.
bool LibraryResident(const char* path);
const char* LoadOutcomeName(LoadOutcome outcome);

}  // namespace hostemu
