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
};

struct Outcome {
    int32_t status;                         // every request of the frame completes with it
    std::vector<std::vector<uint8_t>> data;  // each request's data block afterwards
};

// The item addresses of a grouped read frame ("WRR"), in frame order; false
// when frame is not one.
bool GroupedReadItems(const std::string& frame, std::vector<int32_t>* items);

// The outcome of the frame when it ends with the port's status at status:
// 0 when the collected answer (without its NUL) is sound, else the reason
// it ends without one. wholeBits: a bit read needs at least count bits.
Outcome ExpectedOutcome(const std::string& frame, const std::vector<Member>& members, const std::string& answer,
                        bool wholeBits, int32_t status);

// The collection of the receive path between two transmissions.
struct Collection {
    std::string collected;   // what rxBuffer holds, rxLength characters
    int32_t status = 0;      // the port's status
    int soundAnswers = 0;    // framesReceived
};

enum class EventResult { kNothing, kEnded, kShortWriteEnded };

// One receive event: pending holds the characters waiting in the channel
// (the taken ones are removed), chunk the most a read hands out (0: no
// limit), readError the channel's read result. On kEnded, *answer is the
// collected answer that ends the frame.
EventResult Receive(Collection& collection, std::string& pending, int chunk, int16_t readError, std::string* answer);

}  // namespace fuzz
