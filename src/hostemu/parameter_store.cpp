// The fixed table of parameters and the region library's ParameterGetInt.
#include <cctype>
#include <cstring>
#include <mutex>

#include "host/region.h"
#include "hostemu/host_faults.h"
#include "hostemu/parameters.h"

namespace hostemu {
namespace {

struct Entry {
    bool used;
    char section[kParameterNameBytes];
    char key[kParameterNameBytes];
    int32_t value;
};

// Guards the table and the lookup log together. The helpers below do not lock; Find needs the
// caller to hold this mutex, which is not recursive.
std::mutex storeMutex;
Entry entries[kParameterLimit];
ParameterLookup lookups[kParameterLookupLog];
int lookupCount = 0;

// Ignores case. A name that is only the start of the other differs at its terminator, so Port and
// Port1 are two names. The casts keep characters above 127 in the range tolower accepts.
bool SameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

bool Fits(const char* name) { return name != nullptr && std::strlen(name) < kParameterNameBytes; }

// Cuts a name that is too long and turns null into an empty one, so the lookup log can also record
// names that Fits refuses.
void CopyName(char* destination, const char* source) {
    std::strncpy(destination, source != nullptr ? source : "", kParameterNameBytes - 1);
    destination[kParameterNameBytes - 1] = '\0';
}

Entry* Find(const char* section, const char* key) {
    for (Entry& entry : entries) {
        if (entry.used && SameName(entry.section, section) && SameName(entry.key, key)) return &entry;
    }
    return nullptr;
}

}  // namespace

bool SetParameter(const char* section, const char* key, int32_t value) {
    if (!Fits(section) || !Fits(key)) return false;
    std::lock_guard<std::mutex> hold(storeMutex);
    // An existing entry only gets the new value and keeps its first spelling, so it can be changed
    // even when the table is full.
    Entry* entry = Find(section, key);
    if (entry == nullptr) {
        for (Entry& candidate : entries) {
            if (!candidate.used) {
                entry = &candidate;
                break;
            }
        }
        if (entry == nullptr) return false;
        entry->used = true;
        CopyName(entry->section, section);
        CopyName(entry->key, key);
    }
    entry->value = value;
    return true;
}

void ClearParameter(const char* section, const char* key) {
    if (!Fits(section) || !Fits(key)) return;
    std::lock_guard<std::mutex> hold(storeMutex);
    if (Entry* entry = Find(section, key)) entry->used = false;
}

// The index counts used slots only: with slots 0 and 2 in use, index 1 is slot 2. Clearing an
// entry moves the later ones down by one, so a loop that clears while counting up would skip some.
bool ParameterAt(int index, ParameterValue* value) {
    std::lock_guard<std::mutex> hold(storeMutex);
    int seen = 0;
    for (const Entry& entry : entries) {
        if (!entry.used) continue;
        if (seen++ != index) continue;
        std::memcpy(value->section, entry.section, sizeof value->section);
        std::memcpy(value->key, entry.key, sizeof value->key);
        value->value = entry.value;
        return true;
    }
    return false;
}

void ClearParameters() {
    std::lock_guard<std::mutex> hold(storeMutex);
    for (Entry& entry : entries) entry.used = false;
}

bool FindParameter(const char* section, const char* key, int32_t* value) {
    if (!Fits(section) || !Fits(key)) return false;
    std::lock_guard<std::mutex> hold(storeMutex);
    const Entry* entry = Find(section, key);
    if (entry == nullptr) return false;
    if (value != nullptr) *value = entry->value;
    return true;
}

int ParameterLookupCount() {
    std::lock_guard<std::mutex> hold(storeMutex);
    return lookupCount;
}

// The result points into the static log and is not to be freed. Its contents hold until the
// lookups are cleared and new ones overwrite them.
const ParameterLookup* ParameterLookupAt(int index) {
    std::lock_guard<std::mutex> hold(storeMutex);
    if (index < 0 || index >= lookupCount || index >= kParameterLookupLog) return nullptr;
    return &lookups[index];
}

void ClearParameterLookups() {
    std::lock_guard<std::mutex> hold(storeMutex);
    lookupCount = 0;
}

}  // namespace hostemu

extern "C" int32_t KALTRY_CALL ParameterGetInt(const char* section, const char* key, int32_t defaultValue) {
    using namespace hostemu;
    int32_t value = defaultValue;
    bool found = false;
    {
        // One lock covers the search and the log entry, so the log keeps the order of the lookups.
        // HostCallFails takes its own mutex inside this one and never the reverse, so the two
        // cannot deadlock. Names that do not fit end the test before it, so they do not count
        // towards the nth call.
        std::lock_guard<std::mutex> hold(storeMutex);
        // A lookup that fails reads nothing and answers the default.
        if (Fits(section) && Fits(key) && !HostCallFails(HostOperation::kParameterGetInt)) {
            if (const Entry* entry = Find(section, key)) {
                value = entry->value;
                found = true;
            }
        }
        if (lookupCount < kParameterLookupLog) {
            ParameterLookup& lookup = lookups[lookupCount];
            CopyName(lookup.section, section);
            CopyName(lookup.key, key);
            lookup.defaultValue = defaultValue;
            lookup.result = value;
            // Tells a stored value that equals the default from no value; also false for an
            // injected failure or a name that does not fit.
            lookup.found = found;
        }
        // Runs on after the log is full, so the count covers lookups that were not kept.
        if (lookupCount < INT32_MAX) ++lookupCount;
    }
    return value;
}
