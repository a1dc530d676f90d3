#include "port/put_off.h"

#include <atomic>
#include <cstring>

#include "host/status.h"
#include "platform/mutex.h"
#include "port/units.h"

namespace kaltry {
namespace {

// Far more than completions put off in practice; the list is shared by
// every thread, each request naming the thread that put it off.
constexpr int kPutOffLimit = 512;

struct Noted {
    uintptr_t thread;  // 0: free
    uint32_t order;
    PutOffEntry entry;
};

Mutex listLock;
Noted noted[kPutOffLimit];
uint32_t nextOrder = 0;

bool IsAdmission(int8_t kind) { return kind == kKindUnitProbe || IsAdmittedKind(kind); }

void Free(Noted& slot) {
    slot.thread = 0;
    putOffCount.fetch_sub(1);
}

// The block fields of a copy point into the copy.
void Rebase(PutOffEntry& entry) {
    if (entry.kind != kKindOpenPort) return;
    entry.call.open.portName = entry.portName;
    entry.call.open.channelSettings = &entry.channelSettings;
}

}  // namespace

std::atomic<int> putOffCount{0};

bool PutOff(const RequestCall& call) {
    PutOffEntry entry{call, call.request->kind, 0, {}};
    entry.call.putOff = false;
    if (entry.kind == kKindOpenPort) {
        size_t length = std::strlen(call.open.portName);
        if (length >= sizeof entry.portName) return false;
        std::memcpy(entry.portName, call.open.portName, length + 1);
        std::memcpy(&entry.channelSettings, call.open.channelSettings, sizeof entry.channelSettings);
    }
    MutexGuard guard(listLock);
    for (int i = 0; i < kPutOffLimit; ++i) {
        if (noted[i].thread != 0) continue;
        noted[i] = Noted{CurrentThreadTag(), nextOrder++, entry};
        putOffCount.fetch_add(1);
        return true;
    }
    return false;
}

bool PutOffAhead(const RequestCall& call) {
    const uintptr_t me = CurrentThreadTag();
    const bool open = call.request->kind == kKindOpenPort;
    MutexGuard guard(listLock);
    for (const Noted& slot : noted) {
        if (slot.thread != me) continue;
        if (open ? slot.entry.kind == kKindClosePort : slot.entry.call.port == call.port) return true;
    }
    return false;
}

bool OldestPutOff(uintptr_t thread, PutOffEntry* copy) {
    MutexGuard guard(listLock);
    const Noted* oldest = nullptr;
    for (int i = 0; i < kPutOffLimit && putOffCount.load() > 0; ++i) {
        const Noted& slot = noted[i];
        if (slot.thread != thread) continue;
        if (oldest == nullptr || slot.order - oldest->order > 0x80000000u) oldest = &slot;
    }
    if (oldest == nullptr) return false;
    *copy = oldest->entry;
    copy->call.listed = static_cast<int>(oldest - noted);
    Rebase(*copy);
    return true;
}

bool TakePutOff(int place, const RequestBlock* request) {
    MutexGuard guard(listLock);
    Noted& slot = noted[place];
    if (slot.thread != CurrentThreadTag() || slot.entry.call.request != request) return false;
    Free(slot);
    return true;
}

bool TakeBackPutOff(const RequestBlock* request) {
    MutexGuard guard(listLock);
    for (int i = 0; i < kPutOffLimit && putOffCount.load() > 0; ++i) {
        Noted& slot = noted[i];
        if (slot.thread == 0 || slot.entry.call.request != request || !IsAdmission(slot.entry.kind)) continue;
        Free(slot);
        return true;
    }
    return false;
}

void ReleasePutOffFor(int16_t port, uint32_t generation) {
    MutexGuard guard(listLock);
    for (int i = 0; i < kPutOffLimit && putOffCount.load() > 0; ++i) {
        Noted& slot = noted[i];
        RequestBlock* request = slot.entry.call.request;
        const RequestCall& call = slot.entry.call;
        if (slot.thread == 0 || call.port != port || call.generation != generation) continue;
        if (!IsAdmission(slot.entry.kind)) continue;
        Free(slot);
        request->hostError = kHostErrorReleased;
        request->busy = 0;
    }
}

}  // namespace kaltry
