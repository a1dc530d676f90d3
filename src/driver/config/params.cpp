#include "config/params.h"

#include <atomic>

#include "config/info.h"
#include "host/region.h"
#include "platform/global_lock.h"

namespace kaltry {
namespace {

// The four values as three words, each read and written whole. They change
// only under the parameter lock, and each change is bracketed between two
// steps of version (odd while it changes): a reader that saw the same even
// version before and after reading the words read one set of values, and
// takes no lock. The receive path reads them at every receive event.
struct StoredParameters {
    std::atomic<uint32_t> version;
    std::atomic<uint32_t> types;  // initType in the low half, maxBits in the high half
    std::atomic<int32_t> initUnitAddress;
    std::atomic<int32_t> extraDebug;
};

uint32_t PackTypes(int16_t initType, int16_t maxBits) {
    return static_cast<uint16_t>(initType) | (static_cast<uint32_t>(static_cast<uint16_t>(maxBits)) << 16);
}

StoredParameters stored = {
    {0},
    {PackTypes(kDefaultInitType, kDefaultMaxBits)},
    {kDefaultInitUnitAddress},
    {kDefaultExtraDebug},
};

}  // namespace

void SetParameters(const DriverParameters& fresh) {
    GlobalLockGuard guard(kParameterLock);
    stored.version.fetch_add(1);
    stored.types.store(PackTypes(fresh.initType, fresh.maxBits));
    stored.initUnitAddress.store(fresh.initUnitAddress);
    stored.extraDebug.store(fresh.extraDebug);
    stored.version.fetch_add(1);
}

// Opens on other threads refresh while the engines of the open ports read:
// the values are read from the host outside the lock and stored under it.
void RefreshParameters() {
    const char* section = InfoBlock().protocolName;
    DriverParameters now = CurrentParameters();
    DriverParameters fresh;
    fresh.initType = static_cast<int16_t>(ParameterGetInt(section, "InitType", now.initType));
    fresh.maxBits = static_cast<int16_t>(ParameterGetInt(section, "MaxBits", now.maxBits));
    fresh.initUnitAddress = ParameterGetInt(section, "InitUnitAddress", now.initUnitAddress);
    fresh.extraDebug = ParameterGetInt(section, "ExtraDebug", now.extraDebug);
    SetParameters(fresh);
}

namespace {

DriverParameters Unpacked(uint32_t types, int32_t initUnitAddress, int32_t extraDebug) {
    DriverParameters now;
    now.initType = static_cast<int16_t>(types & 0xFFFFu);
    now.maxBits = static_cast<int16_t>(types >> 16);
    now.initUnitAddress = initUnitAddress;
    now.extraDebug = extraDebug;
    return now;
}

}  // namespace

// A reader that met a change a few times in a row reads under the lock, so
// that a thread of higher priority never spins while the one that changes
// the values cannot run.
DriverParameters CurrentParameters() {
    for (int tries = 0; tries < 4; ++tries) {
        uint32_t before = stored.version.load();
        uint32_t types = stored.types.load();
        int32_t initUnitAddress = stored.initUnitAddress.load();
        int32_t extraDebug = stored.extraDebug.load();
        if ((before & 1u) == 0 && stored.version.load() == before) {
            return Unpacked(types, initUnitAddress, extraDebug);
        }
    }
    GlobalLockGuard guard(kParameterLock);
    return Unpacked(stored.types.load(), stored.initUnitAddress.load(), stored.extraDebug.load());
}

bool ExtraDebugOn() { return stored.extraDebug.load() != 0; }

}  // namespace kaltry
