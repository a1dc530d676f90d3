// In-memory channels: the first channel kind, for tests.
//
// A test adds a memory channel under a name ("MEM1"); ChannelOpen of that
// name then opens it. The test pushes the characters a controller would send
// and calls the installed receive routine as the channel layer would
// (MemoryDeliver does both), and reads back everything the driver wrote, one
// entry per ChannelWrite call. Faults are set per channel and stay until they
// are changed. Fixed buffers; nothing is allocated while the driver works.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostemu/channels.h"

namespace hostemu {

constexpr int kMemoryChannelLimit = 40;
constexpr int kMemoryInboundBytes = 8192;
constexpr int kMemoryWrittenBytes = 64 * 1024;
constexpr int kMemoryWriteLimit = 2048;
constexpr int kMemoryRequestLimit = 64;

struct MemoryFaults {
    int16_t openStatus = 0;         // nonzero: ChannelOpen fails with it
    int16_t checkResult = 0;        // what ChannelCheck returns
    int16_t readError = 0;          // nonzero: ChannelRead returns it, stores nothing, keeps the characters
    int16_t shortWrite = -1;        // 0 or more: each write takes at most that many characters
    int16_t setReceiverResult = 0;  // nonzero: installing a receive routine fails with it
    int16_t readChunk = 0;          // more than 0: ChannelRead hands out at most that many characters
    int32_t requestResult = 0;      // what ChannelRequest returns
};

struct MemoryCounters {
    int opens;           // successful ChannelOpen calls
    int checks;
    int reads;
    int writes;
    int requests;
    int droppedWrites;   // writes not kept for lack of room (still counted in writes)
    int droppedInbound;  // characters pushed beyond the inbound buffer
};

struct MemoryChannel;

const ChannelKind& MemoryChannelKind();

// Adds a channel of that name, or returns the one that exists; null when the
// table is full or the name too long.
MemoryChannel* AddMemoryChannel(const char* name);
MemoryChannel* FindMemoryChannel(const char* name);
void RemoveMemoryChannels();

const char* MemoryName(const MemoryChannel* channel);
// The layer's handle while the channel is open, else -1.
ChannelHandle MemoryHandle(const MemoryChannel* channel);
bool MemoryReceiverInstalled(const MemoryChannel* channel);

void SetMemoryFaults(MemoryChannel* channel, const MemoryFaults& faults);
MemoryFaults GetMemoryFaults(const MemoryChannel* channel);
MemoryCounters MemoryStats(const MemoryChannel* channel);

// Adds characters the controller sends; false when they do not all fit (the
// ones that fit are kept).
bool MemoryPush(MemoryChannel* channel, const char* bytes, int length);
bool MemoryPush(MemoryChannel* channel, const std::string& bytes);
// Calls the receive routine as the channel layer would; false when none is
// installed or the channel is not open.
bool MemoryNotify(MemoryChannel* channel);
// Push, then notify.
bool MemoryDeliver(MemoryChannel* channel, const std::string& bytes);
int MemoryPending(const MemoryChannel* channel);
void MemoryClearInbound(MemoryChannel* channel);

// What the driver wrote, one entry per ChannelWrite call (the characters
// each call stored, after a short-write fault).
std::vector<std::string> MemoryWrites(const MemoryChannel* channel);
std::string MemoryWrittenText(const MemoryChannel* channel);
void MemoryClearWrites(MemoryChannel* channel);

// The requests handed over by ChannelRequest, in order.
std::vector<RequestBlock*> MemoryRequests(const MemoryChannel* channel);

}  // namespace hostemu
