// One request of the soak host and what the host knows about it.
//
// The RequestBlock comes first: the driver hands its address back to the
// completion routine. Every other field belongs to the host and is guarded
// by the ledger's mutex, except `request` and `data`, which belong to the
// driver from the submitting call until the completion or the release.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry::soak {

constexpr int kTicketDataBytes = 64;
constexpr uint8_t kPoison = 0xA5;  // the data area before a read: no value has it twice in a row

enum class TicketState : uint8_t {
    kIdle,       // in the pool
    kInDriver,   // submitted, neither completed nor released yet
    kCompleted,  // onComplete was called
    kReleased,   // handed back by a flush, a unit removal or a cancel
};

enum class ReleasedBy : uint8_t { kNone, kFlush, kRemoval, kCancel };

// What the request asked for, kept by the host (the driver may change the
// record's own fields: a cancel rewrites `kind`).
struct Asked {
    int8_t kind;
    int8_t dataType;
    int32_t address;
    int16_t count;
};

struct Ticket {
    RequestBlock request;
    uint32_t id;
    int line;
    uint32_t generation;  // the line's open generation at submission
    Asked asked;
    TicketState state;
    ReleasedBy releasedBy;
    bool cancelTried;  // a cancel from outside the port's lock was tried: the fields may be reset by it
    // Submitted by a completion routine of another port: the driver may hold
    // it back until that thread has left the other port's lock, so for a
    // while it may sit in no queue of its own port.
    bool fromOtherPort;
    int completions;
    int releases;
    uint32_t handedBackMs;  // when it was completed or released
    // The driver's bytes of the record and the data area when the request
    // was handed back: nothing may change them afterwards.
    uint8_t handedBackImage[sizeof(RequestBlock) - 12];
    alignas(4) uint8_t handedBackData[kTicketDataBytes];
    alignas(4) uint8_t data[kTicketDataBytes];
};

}  // namespace kaltry::soak
