// The characters the controller has decided to send, each with the moment
// it has been completely sent. The queue is a ring allocated once; nothing
// is allocated while characters come and go.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_time.h"

namespace kaltry::sim {

constexpr int kEmissionCapacity = 8192;

struct PendingCharacter {
    Micros at;
    char value;
};

struct EmissionQueue {
    std::vector<PendingCharacter> ring;
    int head;
    int count;
    Micros lastAt;  // when the last character queued so far is sent (INT64_MIN before the first)
};

void InitEmissionQueue(EmissionQueue& queue);
int FreeRoom(const EmissionQueue& queue);

// Queues `length` characters sent back to back at `baud`, the first one
// starting at `start`; the run's end is the time of its last character.
// False, with nothing queued, when they do not all fit.
bool QueueRun(EmissionQueue& queue, const char* text, int length, Micros start, uint32_t baud);

// Time of the next character, kNever when none is queued.
Micros NextCharacterTime(const EmissionQueue& queue);

// Takes the characters due by `now`, in order, at most `capacity`.
int TakeDue(EmissionQueue& queue, Micros now, char* out, int capacity);

}  // namespace kaltry::sim
