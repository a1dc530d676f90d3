// The channel layer of the host emulation.
//
// Open channels sit in a fixed table; a ChannelHandle is an index into it.
// Each channel KIND (in-memory, tty, COM port, ...) is one record of routines,
// and ChannelOpen asks the registered kinds in order, the in-memory kind
// first, which of them serves the port name. A name that no kind serves fails
// with kChannelNotFound.
//
// The layer keeps each channel's receive routine and port index (installed by
// ChannelSetReceiver) and calls it through NotifyReceiver, which a kind calls
// when characters arrive. Kinds are called without the layer's lock held, so
// a receive routine may call ChannelRead and a kind may block in a write.
//
// The driver never closes a channel (the region library has no such
// operation), so ChannelOpen of a name that is already open hands back the
// same handle: a port closed and opened again on the same line keeps its
// channel. CloseChannel is the host's own, for tools and for reset.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/region.h"

namespace hostemu {

constexpr int kChannelLimit = 64;
constexpr int kChannelKindLimit = 8;
constexpr int kChannelNameBytes = 256;  // room for a /dev/serial/by-id/... name

// Statuses of the layer itself (16-bit, nonzero).
constexpr int16_t kChannelNotFound = 2;   // no kind serves the name
constexpr int16_t kChannelTableFull = 4;  // no free handle
constexpr int16_t kChannelBadHandle = 6;  // a handle that is not open
constexpr int16_t kChannelBadArgument = 87;

struct ChannelKind {
    const char* name;
    // True when this kind serves portName.
    bool (*serves)(const char* portName);
    // Opens the channel: *context is null on the first open and the kind's
    // own context on a reopen of an open name. Returns 0 or a failure status.
    int16_t (*open)(const char* portName, const void* settings, ChannelHandle handle, void** context);
    void (*close)(void* context);
    int16_t (*check)(void* context);
    int16_t (*read)(void* context, char* destination, int16_t* count);
    int16_t (*write)(void* context, const char* frame, int16_t length);
    // Told before a receive routine is installed (installing) or removed;
    // nonzero refuses an installation. May be null.
    int16_t (*setReceiver)(void* context, bool installing);
    // A channel request (request kind 2); may be null (answers 0).
    int32_t (*request)(void* context, RequestBlock* request);
};

// Kinds are asked in registration order after the in-memory kind. The record
// must outlive its registration. False when the table is full.
bool RegisterChannelKind(const ChannelKind* kind);
void UnregisterChannelKind(const ChannelKind* kind);

// Calls the channel's receive routine, if one is installed, with its port
// index; returns whether it was called.
bool NotifyReceiver(ChannelHandle handle);

struct ChannelInfo {
    bool open;
    const ChannelKind* kind;
    char name[kChannelNameBytes];
    ReceiveRoutinePtr receiver;
    int16_t receiverPort;
    int16_t receiverMode;
    int openCount;  // ChannelOpen calls that handed out this handle
};

bool ChannelInfoOf(ChannelHandle handle, ChannelInfo* info);
// The handle of the open channel of that name, or -1.
ChannelHandle FindChannel(const char* name);
void CloseChannel(ChannelHandle handle);
void CloseAllChannels();

// Every ChannelSetReceiver call, in order (the first kSetReceiverLog kept).
constexpr int kSetReceiverLog = 256;
struct SetReceiverCall {
    ChannelHandle channel;
    ReceiveRoutinePtr routine;
    int16_t portIndex;
    int16_t mode;
    int16_t result;
};

int SetReceiverCallCount();
const SetReceiverCall* SetReceiverCallAt(int index);

// Calls naming a handle that is not open.
int ChannelMisuseCount();

void ResetChannels();

}  // namespace hostemu
