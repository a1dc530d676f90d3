// The channel table and the region library's channel routines.
#include "hostemu/channels.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "hostemu/host_faults.h"
#include "hostemu/host_watch.h"
#include "hostemu/memory_channel.h"
#include "hostemu/unaligned.h"

namespace hostemu {
namespace {

// An entry has three states: free (not open, kind null), reserved by a ChannelOpen in progress
// (not open, kind set) and open. Clearing it to Channel{} frees it.
struct Channel {
    bool open;
    const ChannelKind* kind;
    void* context;
    char name[kChannelNameBytes];
    ReceiveRoutinePtr receiver;
    int16_t receiverPort;
    int16_t receiverMode;
    int openCount;
};

// Locks. layerMutex guards the kinds, the log and the table as a whole
// (finding a name, taking a free entry); each entry also has a lock of its
// own. An entry changes only with both held (the layer's first), so the
// calls that serve one channel (read, write, check, receive notification)
// take that channel's lock alone and never wait for another channel.
std::mutex layerMutex;
Channel channels[kChannelLimit];
std::mutex channelMutex[kChannelLimit];
const ChannelKind* kinds[kChannelKindLimit];
SetReceiverCall setReceiverCalls[kSetReceiverLog];
// Counts calls, not stored records, so it can run past kSetReceiverLog.
int setReceiverCount = 0;
std::atomic<int> misuseCount{0};
// Receive routines running now, per channel: on every thread, and on this
// one (a routine may run inside another, when a completion delivers).
std::atomic<int> receiving[kChannelLimit];
thread_local int receivingHere[kChannelLimit];

bool InTable(ChannelHandle handle) { return handle >= 0 && handle < kChannelLimit; }

// Both locks of an entry, for changing it.
struct EntryChange {
    // Members are initialised in the order they are declared below, so layerMutex is locked first.
    // Swapping the two declarations would reverse the lock order and could deadlock against
    // ChannelOpen.
    explicit EntryChange(int index) : layer(layerMutex), entry(channelMutex[index]) {}
    std::lock_guard<std::mutex> layer;
    std::lock_guard<std::mutex> entry;
};

// The open channel behind a handle, copied out under its lock.
bool Lookup(ChannelHandle handle, Channel* channel) {
    // The caller gets a copy so that the lock is released before the kind's routine runs; a kind
    // blocked in a write then does not hold up NotifyReceiver on the same channel.
    if (InTable(handle)) {
        std::lock_guard<std::mutex> hold(channelMutex[handle]);
        if (channels[handle].open) {
            *channel = channels[handle];
            return true;
        }
    }
    ++misuseCount;
    return false;
}

// The serves routines of registered kinds run with layerMutex held, which is not recursive, so
// they must not call back into functions here that take it, such as FindChannel.
const ChannelKind* KindFor(const char* name) {
    if (MemoryChannelKind().serves(name)) return &MemoryChannelKind();
    std::lock_guard<std::mutex> hold(layerMutex);
    for (const ChannelKind* kind : kinds) {
        if (kind != nullptr && kind->serves != nullptr && kind->serves(name)) return kind;
    }
    return nullptr;
}

// A removed routine that still runs on another thread is waited for, with
// a bound; one running on this thread is not.
void WaitForRemovedReceiver(ChannelHandle handle) {
    auto end = std::chrono::steady_clock::now() + kReceiverRemovalBound;
    // Runs on this thread are subtracted because they cannot end while it waits here: with 2
    // running in total and 1 of them here, it waits for the other; with 1 and 1, a routine
    // removing itself returns at once.
    while (receiving[handle].load() > receivingHere[handle]) {
        if (std::chrono::steady_clock::now() > end) {
            NoteReceiverRemovalGaveUp();
            return;
        }
        std::this_thread::yield();
    }
}

void LogSetReceiver(const SetReceiverCall& call) {
    std::lock_guard<std::mutex> hold(layerMutex);
    // Past the limit the record is dropped but still counted: after 300 calls the count is 300 and
    // the first 256 are kept.
    if (setReceiverCount < kSetReceiverLog) setReceiverCalls[setReceiverCount] = call;
    ++setReceiverCount;
}

}  // namespace

bool RegisterChannelKind(const ChannelKind* kind) {
    if (kind == nullptr) return false;
    std::lock_guard<std::mutex> hold(layerMutex);
    // Looks through the whole table before taking a free slot. With slot 0 free and the kind
    // already in slot 1, a single pass would register it twice.
    for (const ChannelKind*& slot : kinds) {
        if (slot == kind) return true;
    }
    for (const ChannelKind*& slot : kinds) {
        if (slot == nullptr) {
            slot = kind;
            return true;
        }
    }
    return false;
}

void UnregisterChannelKind(const ChannelKind* kind) {
    std::lock_guard<std::mutex> hold(layerMutex);
    for (const ChannelKind*& slot : kinds) {
        // The slot stays empty and the others do not move up, so the next kind registered takes
        // this place in the asking order, ahead of later slots.
        if (slot == kind) slot = nullptr;
    }
}

// Copies the routine and port under the entry's lock and calls the routine after releasing it,
// since the routine may call ChannelRead or ChannelSetReceiver, which take the same lock. The two
// counters around the call are what WaitForRemovedReceiver compares.
bool NotifyReceiver(ChannelHandle handle) {
    ReceiveRoutinePtr routine = nullptr;
    int16_t port = 0;
    if (!InTable(handle)) return false;
    {
        std::lock_guard<std::mutex> hold(channelMutex[handle]);
        if (!channels[handle].open) return false;
        routine = channels[handle].receiver;
        port = channels[handle].receiverPort;
    }
    if (routine == nullptr) return false;
    ++receiving[handle];
    ++receivingHere[handle];
    routine(port);
    --receivingHere[handle];
    --receiving[handle];
    return true;
}

bool ChannelInfoOf(ChannelHandle handle, ChannelInfo* info) {
    if (!InTable(handle)) return false;
    std::lock_guard<std::mutex> hold(channelMutex[handle]);
    if (!channels[handle].open) return false;
    const Channel& channel = channels[handle];
    info->open = true;
    info->kind = channel.kind;
    std::memcpy(info->name, channel.name, sizeof info->name);
    info->receiver = channel.receiver;
    info->receiverPort = channel.receiverPort;
    info->receiverMode = channel.receiverMode;
    info->openCount = channel.openCount;
    return true;
}

ChannelHandle FindChannel(const char* name) {
    if (name == nullptr) return -1;
    // The layer's lock alone is enough for reading the entries here, because a change to one needs
    // both locks.
    std::lock_guard<std::mutex> hold(layerMutex);
    for (int i = 0; i < kChannelLimit; ++i) {
        if (channels[i].open && std::strcmp(channels[i].name, name) == 0) return static_cast<ChannelHandle>(i);
    }
    return -1;
}

// Clears the entry under both locks, then calls the kind's close with neither held, using the
// copy. The handle is therefore free for another ChannelOpen before the old context is closed. An
// entry only reserved by an open in progress is left alone.
void CloseChannel(ChannelHandle handle) {
    Channel channel;
    if (!InTable(handle)) return;
    {
        EntryChange hold(handle);
        if (!channels[handle].open) return;
        channel = channels[handle];
        channels[handle] = Channel{};
    }
    if (channel.kind->close != nullptr) channel.kind->close(channel.context);
}

void CloseAllChannels() {
    for (int i = 0; i < kChannelLimit; ++i) CloseChannel(static_cast<ChannelHandle>(i));
}

int SetReceiverCallCount() {
    std::lock_guard<std::mutex> hold(layerMutex);
    return setReceiverCount;
}

// The pointer leads into the log itself, not to a copy; after ResetChannels, new calls overwrite
// the record.
const SetReceiverCall* SetReceiverCallAt(int index) {
    std::lock_guard<std::mutex> hold(layerMutex);
    if (index < 0 || index >= setReceiverCount || index >= kSetReceiverLog) return nullptr;
    return &setReceiverCalls[index];
}

int ChannelMisuseCount() { return misuseCount.load(); }

void ResetChannels() {
    // Must come before the lock is taken, since CloseChannel locks layerMutex itself.
    CloseAllChannels();
    std::lock_guard<std::mutex> hold(layerMutex);
    setReceiverCount = 0;
    misuseCount = 0;
}

}  // namespace hostemu

using hostemu::Channel;

extern "C" {

// Works in three steps: find or reserve an entry under the locks, let the kind open it without
// them, then record the outcome under both. The caller's handle is written on success only.
int16_t KALTRY_CALL ChannelOpen(const char* portName, ChannelHandle* channel, void* channelSettings) {
    using namespace hostemu;
    // The name must fit with its NUL: 255 characters pass, 256 are refused.
    if (portName == nullptr || channel == nullptr || std::strlen(portName) >= kChannelNameBytes) {
        return kChannelBadArgument;
    }
    if (HostCallFails(HostOperation::kChannelOpen)) return kFailedOpenStatus;
    const ChannelKind* kind = KindFor(portName);
    if (kind == nullptr) return kChannelNotFound;

    // A reopen keeps the handle; otherwise take the first free one, and mark
    // it taken (open stays false until the kind has opened it).
    int index = -1;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> hold(layerMutex);
        for (int i = 0; i < kChannelLimit && index < 0; ++i) {
            if (channels[i].open && std::strcmp(channels[i].name, portName) == 0) {
                index = i;
                context = channels[i].context;
            }
        }
        for (int i = 0; i < kChannelLimit && index < 0; ++i) {
            // The kind is tested as well as the open flag, so that two opens at the same time
            // cannot take the same entry.
            if (!channels[i].open && channels[i].kind == nullptr) {
                index = i;
                std::lock_guard<std::mutex> entry(channelMutex[i]);
                channels[i].kind = kind;
            }
        }
    }
    if (index < 0) return kChannelTableFull;
    // A reopen is recognised by its context alone, so a kind must supply a non-null context on the
    // first open.
    bool reopen = context != nullptr;
    // No lock is held, so the kind may block. On a first open the entry is not yet marked open,
    // and a NotifyReceiver from inside this call returns false.
    int16_t status = kind->open(portName, channelSettings, static_cast<ChannelHandle>(index), &context);
    EntryChange hold(index);
    Channel& entry = channels[index];
    if (status != 0) {
        // A failed first open gives the reserved entry back; a failed reopen leaves the channel
        // open as it was.
        if (!reopen) entry = Channel{};
        return status;
    }
    // On a reopen the stored context stays, so a kind must keep using the one it was given; a
    // replacement would be lost.
    if (!reopen) {
        entry.open = true;
        entry.kind = kind;
        entry.context = context;
        std::snprintf(entry.name, sizeof entry.name, "%s", portName);
    }
    ++entry.openCount;
    StoreInt16(channel, static_cast<ChannelHandle>(index));
    return 0;
}

int16_t KALTRY_CALL ChannelSetReceiver(ChannelHandle channel, ReceiveRoutinePtr routine, int16_t portIndex,
                                       int16_t mode) {
    using namespace hostemu;
    // Noted before any outcome is known, so refused calls are seen too.
    NoteWatchedCall(WatchedHostCall{WatchedCall::kSetReceiver, 0, channel, routine, portIndex});
    Channel found{};
    int16_t result = 0;
    if (HostCallFails(HostOperation::kChannelSetReceiver)) {
        // Refused: the routine installed before, if any, stays.
        LogSetReceiver(SetReceiverCall{channel, routine, portIndex, mode, 1});
        return 1;
    }
    if (!Lookup(channel, &found)) {
        result = kChannelBadHandle;
    } else if (found.kind->setReceiver != nullptr) {
        // A nonzero answer leaves the entry unchanged, for a removal as well as an installation.
        result = found.kind->setReceiver(found.context, routine != nullptr);
    }
    if (result == 0 && found.open) {
        EntryChange hold(channel);
        Channel& entry = channels[channel];
        // Tested again because the locks were free since Lookup, and the channel may have been
        // closed meanwhile.
        if (entry.open) {
            entry.receiver = routine;
            entry.receiverPort = portIndex;
            entry.receiverMode = mode;
        }
    }
    // Waits only after the entry's locks are released: the routine being waited for may itself
    // need them, for instance in ChannelRead, and could not finish otherwise.
    if (result == 0 && found.open && routine == nullptr && ReceiverRemovalWaits()) WaitForRemovedReceiver(channel);
    LogSetReceiver(SetReceiverCall{channel, routine, portIndex, mode, result});
    return result;
}

int16_t KALTRY_CALL ChannelCheck(ChannelHandle channel) {
    Channel found{};
    if (!hostemu::Lookup(channel, &found)) return hostemu::kChannelBadHandle;
    if (hostemu::HostCallFails(hostemu::HostOperation::kChannelCheck)) return 1;
    return found.kind->check != nullptr ? found.kind->check(found.context) : 0;
}

// The count carries the room in and the number of characters out. Each early failure sets it to 0
// where the pointer allows, so a caller that ignores the status finds nothing to consume.
int16_t KALTRY_CALL ChannelRead(ChannelHandle channel, char* destination, int16_t* count) {
    Channel found{};
    if (!hostemu::Lookup(channel, &found)) {
        if (count != nullptr) hostemu::StoreInt16(count, 0);
        return hostemu::kChannelBadHandle;
    }
    if (destination == nullptr || count == nullptr || hostemu::LoadInt16(count) < 0) {
        if (count != nullptr) hostemu::StoreInt16(count, 0);
        return hostemu::kChannelBadArgument;
    }
    using hostemu::HostCallFails;
    using hostemu::HostOperation;
    if (HostCallFails(HostOperation::kChannelReadError)) {
        hostemu::StoreInt16(count, 0);
        return hostemu::kFailedReadStatus;
    }
    // The kind works on an aligned copy of the count.
    int16_t asked = hostemu::LoadInt16(count);
    // Kept apart from the asked count because the kind may change it; an overrun on a request for
    // 10 must report 11 whatever was read.
    int16_t room = asked;
    int16_t status = found.kind->read(found.context, destination, &room);
    // An overrun is only reported: nothing is stored past the room.
    if (HostCallFails(HostOperation::kChannelReadOverrun)) room = static_cast<int16_t>(asked + 1);
    hostemu::StoreInt16(count, room);
    return status;
}

// There is no separate status: a bad handle, a null frame and a length of zero or less all return
// 0, as when nothing is written.
int16_t KALTRY_CALL ChannelWrite(ChannelHandle channel, const char* frame, int16_t length) {
    Channel found{};
    if (!hostemu::Lookup(channel, &found)) return 0;
    if (frame == nullptr || length <= 0) return 0;
    using hostemu::HostCallFails;
    using hostemu::HostOperation;
    if (HostCallFails(HostOperation::kChannelWriteZero)) return 0;
    if (HostCallFails(HostOperation::kChannelWriteShort)) {
        // One character less would be an empty write, so the kind is not called; a length of 5 is
        // passed on as 4.
        if (length == 1) return 0;
        return found.kind->write(found.context, frame, static_cast<int16_t>(length - 1));
    }
    return found.kind->write(found.context, frame, length);
}

// A bad handle and a kind without a request routine both give 0, so the caller cannot tell them
// apart by the result.
int32_t KALTRY_CALL ChannelRequest(ChannelHandle* channel, RequestBlock* request) {
    Channel found{};
    if (channel == nullptr || !hostemu::Lookup(hostemu::LoadInt16(channel), &found)) return 0;
    return found.kind->request != nullptr ? found.kind->request(found.context, request) : 0;
}

}  // extern "C"
