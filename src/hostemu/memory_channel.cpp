// The in-memory channel kind.
#include "hostemu/memory_channel.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace hostemu {

// Locates one write inside the channel's written buffer, where writes lie end to end; this keeps
// the boundaries between calls.
struct WriteSpan {
    int offset;
    int length;
};

// One slot of the fixed table. Unread inbound characters lie in [inboundBegin, inboundEnd).
struct MemoryChannel {
    bool used;
    char name[kChannelNameBytes];
    ChannelHandle handle;  // -1 while not open
    bool receiverInstalled;
    MemoryFaults faults;
    MemoryCounters counters;
    char inbound[kMemoryInboundBytes];
    int inboundBegin;
    int inboundEnd;
    char written[kMemoryWrittenBytes];
    int writtenBytes;
    WriteSpan writes[kMemoryWriteLimit];
    int writeCount;
    RequestBlock* requests[kMemoryRequestLimit];
    int requestCount;
};

namespace {

// One mutex guards the whole table and every channel in it. It is not recursive, so code holding
// it must not call a function here that locks it again.
std::mutex memoryMutex;
MemoryChannel memoryChannels[kMemoryChannelLimit];

// Resetting the counts and offsets is enough to empty the buffers; their old bytes stay but are no
// longer reachable. The caller holds the mutex.
void Clear(MemoryChannel* channel) {
    channel->used = false;
    channel->name[0] = '\0';
    channel->handle = -1;
    channel->receiverInstalled = false;
    channel->faults = MemoryFaults{};
    channel->counters = MemoryCounters{};
    channel->inboundBegin = channel->inboundEnd = 0;
    channel->writtenBytes = 0;
    channel->writeCount = 0;
    channel->requestCount = 0;
}

// The caller must hold memoryMutex. Names match exactly, including case.
MemoryChannel* FindLocked(const char* name) {
    for (MemoryChannel& channel : memoryChannels) {
        if (channel.used && std::strcmp(channel.name, name) == 0) return &channel;
    }
    return nullptr;
}

MemoryChannel* Of(void* context) { return static_cast<MemoryChannel*>(context); }

bool Serves(const char* portName) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    return portName != nullptr && FindLocked(portName) != nullptr;
}

// The channel record itself becomes the context that the other routines get back. A faulted open
// returns before the handle and the counter change, so it leaves no trace.
int16_t Open(const char* portName, const void*, ChannelHandle handle, void** context) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    MemoryChannel* channel = FindLocked(portName);
    if (channel == nullptr) return kChannelNotFound;
    if (channel->faults.openStatus != 0) return channel->faults.openStatus;
    channel->handle = handle;
    ++channel->counters.opens;
    *context = channel;
    return 0;
}

// Only the handle and the receiver flag are reset. Pending input, recorded writes, counters and
// faults survive, so a test can still inspect them after the close.
void Close(void* context) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    Of(context)->handle = -1;
    Of(context)->receiverInstalled = false;
}

int16_t Check(void* context) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    ++Of(context)->counters.checks;
    return Of(context)->faults.checkResult;
}

// On entry count holds the room at the destination, on return the characters stored. With 10
// pending, room for 8 and a readChunk of 3, a call hands out 3 and leaves 7. An empty buffer gives
// a count of 0 and no error.
int16_t Read(void* context, char* destination, int16_t* count) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    MemoryChannel* channel = Of(context);
    ++channel->counters.reads;
    // Returning before the inbound offsets move keeps the characters for a read after the fault is
    // lifted.
    if (channel->faults.readError != 0) {
        *count = 0;
        return channel->faults.readError;
    }
    int room = *count;
    if (channel->faults.readChunk > 0 && room > channel->faults.readChunk) room = channel->faults.readChunk;
    int available = channel->inboundEnd - channel->inboundBegin;
    int taken = available < room ? available : room;
    std::memcpy(destination, channel->inbound + channel->inboundBegin, static_cast<size_t>(taken));
    channel->inboundBegin += taken;
    // Once everything is read, both offsets go back to the start, so the next push has the full
    // buffer without moving bytes.
    if (channel->inboundBegin == channel->inboundEnd) channel->inboundBegin = channel->inboundEnd = 0;
    *count = static_cast<int16_t>(taken);
    return 0;
}

// The answer is the number of characters taken, after any short-write fault: 10 offered with
// shortWrite 4 answers 4. With shortWrite 0 an empty entry is still recorded.
int16_t Write(void* context, const char* frame, int16_t length) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    MemoryChannel* channel = Of(context);
    ++channel->counters.writes;
    int stored = length;
    if (channel->faults.shortWrite >= 0 && stored > channel->faults.shortWrite) stored = channel->faults.shortWrite;
    // A write is recorded whole or not at all. One that finds no room only raises droppedWrites,
    // and the caller gets the same answer as for a recorded one.
    if (channel->writeCount < kMemoryWriteLimit && channel->writtenBytes + stored <= kMemoryWrittenBytes) {
        std::memcpy(channel->written + channel->writtenBytes, frame, static_cast<size_t>(stored));
        channel->writes[channel->writeCount++] = WriteSpan{channel->writtenBytes, stored};
        channel->writtenBytes += stored;
    } else {
        ++channel->counters.droppedWrites;
    }
    return static_cast<int16_t>(stored);
}

int16_t SetReceiver(void* context, bool installing) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    MemoryChannel* channel = Of(context);
    // The fault applies to installing only; removing a receiver still works while it is set.
    if (installing && channel->faults.setReceiverResult != 0) return channel->faults.setReceiverResult;
    channel->receiverInstalled = installing;
    return 0;
}

// Keeps the pointer, not a copy of the block. Requests beyond the limit are counted but not
// listed, and the answer is the configured result either way.
int32_t Request(void* context, RequestBlock* request) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    MemoryChannel* channel = Of(context);
    ++channel->counters.requests;
    if (channel->requestCount < kMemoryRequestLimit) channel->requests[channel->requestCount++] = request;
    return channel->faults.requestResult;
}

// The initialisers are positional, so their order must follow the fields of ChannelKind.
const ChannelKind memoryKind = {"memory", Serves, Open, Close, Check, Read, Write, SetReceiver, Request};

}  // namespace

const ChannelKind& MemoryChannelKind() { return memoryKind; }

// Adding a name again returns the existing channel as it stands, with its faults, counters and
// buffers. The length is checked first, so the copy below cannot cut the name short.
MemoryChannel* AddMemoryChannel(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= kChannelNameBytes) return nullptr;
    std::lock_guard<std::mutex> hold(memoryMutex);
    if (MemoryChannel* existing = FindLocked(name)) return existing;
    for (MemoryChannel& channel : memoryChannels) {
        if (!channel.used) {
            Clear(&channel);
            channel.used = true;
            std::snprintf(channel.name, sizeof channel.name, "%s", name);
            return &channel;
        }
    }
    return nullptr;
}

MemoryChannel* FindMemoryChannel(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(memoryMutex);
    return FindLocked(name);
}

// The records are static, so old pointers still point into the table, but a later add may give the
// same slot to another name.
void RemoveMemoryChannels() {
    std::lock_guard<std::mutex> hold(memoryMutex);
    for (MemoryChannel& channel : memoryChannels) Clear(&channel);
}

const char* MemoryName(const MemoryChannel* channel) { return channel->name; }

ChannelHandle MemoryHandle(const MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    return channel->handle;
}

bool MemoryReceiverInstalled(const MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    return channel->receiverInstalled;
}

void SetMemoryFaults(MemoryChannel* channel, const MemoryFaults& faults) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    channel->faults = faults;
}

MemoryFaults GetMemoryFaults(const MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    return channel->faults;
}

MemoryCounters MemoryStats(const MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    return channel->counters;
}

// Fills what room there is: with 100 bytes free, a push of 120 keeps 100, adds 20 to
// droppedInbound and answers false. A length of zero or less changes nothing and succeeds.
bool MemoryPush(MemoryChannel* channel, const char* bytes, int length) {
    if (length <= 0) return true;
    std::lock_guard<std::mutex> hold(memoryMutex);
    // Moves the unread characters to the front so the space already read can be used again. With
    // begin 100 and end 300, 200 characters move to offset 0. The ranges may overlap, hence
    // memmove.
    if (channel->inboundBegin > 0) {
        int pending = channel->inboundEnd - channel->inboundBegin;
        std::memmove(channel->inbound, channel->inbound + channel->inboundBegin, static_cast<size_t>(pending));
        channel->inboundBegin = 0;
        channel->inboundEnd = pending;
    }
    int room = kMemoryInboundBytes - channel->inboundEnd;
    int kept = length < room ? length : room;
    std::memcpy(channel->inbound + channel->inboundEnd, bytes, static_cast<size_t>(kept));
    channel->inboundEnd += kept;
    channel->counters.droppedInbound += length - kept;
    return kept == length;
}

bool MemoryPush(MemoryChannel* channel, const std::string& bytes) {
    return MemoryPush(channel, bytes.data(), static_cast<int>(bytes.size()));
}

// MemoryHandle releases the mutex before the receiver is called. Holding it here would block a
// receive routine that reads from the channel.
bool MemoryNotify(MemoryChannel* channel) { return NotifyReceiver(MemoryHandle(channel)); }

// The result is that of the notification alone; characters that did not fit show up in
// droppedInbound.
bool MemoryDeliver(MemoryChannel* channel, const std::string& bytes) {
    MemoryPush(channel, bytes);
    return MemoryNotify(channel);
}

int MemoryPending(const MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    return channel->inboundEnd - channel->inboundBegin;
}

void MemoryClearInbound(MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    channel->inboundBegin = channel->inboundEnd = 0;
}

// Cuts the written buffer back into calls by the recorded spans. The strings are copies, so they
// stay valid after later writes or a clear.
std::vector<std::string> MemoryWrites(const MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    std::vector<std::string> writes;
    writes.reserve(static_cast<size_t>(channel->writeCount));
    for (int i = 0; i < channel->writeCount; ++i) {
        const WriteSpan& span = channel->writes[i];
        writes.emplace_back(channel->written + span.offset, static_cast<size_t>(span.length));
    }
    return writes;
}

std::string MemoryWrittenText(const MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    return std::string(channel->written, static_cast<size_t>(channel->writtenBytes));
}

void MemoryClearWrites(MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    channel->writtenBytes = 0;
    channel->writeCount = 0;
}

// Copies the list of pointers, not the blocks, so a block must still exist when the caller looks
// into it.
std::vector<RequestBlock*> MemoryRequests(const MemoryChannel* channel) {
    std::lock_guard<std::mutex> hold(memoryMutex);
    return std::vector<RequestBlock*>(channel->requests, channel->requests + channel->requestCount);
}

}  // namespace hostemu
