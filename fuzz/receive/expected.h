// What the receive path must do, worked out from the rules alone: the
// collection of characters event by event (R1, R2) and the outcome of the
// frame's requests when a sound answer ends it (R4, R5 of
// docs/receive-invariants.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// One request of the frame in flight, as the host made it.
struct Member {
    int8_t kind;
    int8_t dataType;
    int32_t address;
    int16_t count;
    size_t dataBytes;
    std::vector<uint8_t> dataBefore;
    int32_t firstItem;  // in a grouped frame, where its items begin
};

struct Outcome {
    int32_t status;                          // every request of the frame completes with it
    std::vector<std::vector<uint8_t>> data;  // each request's data block afterwards
};

// The outcome of the frame when it ends with the port's status at status:
// 0 when the collected answer (without its NUL) is sound, else the reason
// it ends without one. members: the requests still in the frame (a cancel
// may have taken some out). wholeBits: a bit read needs at least count bits.
Outcome ExpectedOutcome(const std::string& frame, const std::vector<Member>& members, const std::string& answer,
                        bool wholeBits, int32_t status);

// The collection of the receive path between two transmissions.
struct Collection {
    std::string collected;      // what rxBuffer holds, rxLength characters
    int32_t status = 0;         // the port's status
    int soundAnswers = 0;       // framesReceived
    bool frameQueued = false;   // sentQueue holds requests
    bool frameWritten = false;  // and their frame has been written
    bool suspect = false;       // a failed read left characters in the channel
};

// The transmit step's reading of the channel before a write: everything
// that waits is thrown away.
void DiscardWaiting(Collection& collection, std::string& pending, int chunk, int16_t readError);

enum class EventResult { kNothing, kEnded, kShortWriteEnded };

// One receive event: pending holds the characters waiting in the channel
// (the taken ones are removed), chunk the most a read hands out (0: no
// limit), readError the channel's read result. On kEnded, *answer is the
// collected answer that ends the frame.
EventResult Receive(Collection& collection, std::string& pending, int chunk, int16_t readError, std::string* answer);

}  // namespace fuzz
