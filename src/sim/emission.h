// The characters the controller has decided to send, each with the moment
// it is handed to the receiving side. The queue is a ring allocated once;
// nothing is allocated while characters come and go.
//
// The receiving side may have a receive FIFO of `chunk` characters, as a
// 16550-style UART has: its serial driver then hands the characters over in
// chunks rather than one by one. A run is cut into chunks of `chunk`
// characters from its first one, and every character of a chunk is handed
// over when the chunk's last character has been completely sent; the
// run's last, shorter chunk when its own last character has been sent. So
// a run's last character arrives when it would without the FIFO, and with
// a chunk of 1 each character arrives on its own when it has been sent.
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

constexpr int kChunkLimit = 64;  // the largest receive FIFO modelled

struct EmissionQueue {
    std::vector<PendingCharacter> ring;
    int head;
    int count;
    int chunk;      // characters handed over together, 1 to kChunkLimit
    Micros lastAt;  // when the last character queued so far is sent (INT64_MIN before the first)
};

// `chunk` outside 1 to kChunkLimit is taken as the nearest of the two.
void InitEmissionQueue(EmissionQueue& queue, int chunk = 1);
int FreeRoom(const EmissionQueue& queue);

// Queues `length` characters sent back to back at `baud`, the first one
// starting at `start`, in chunks (above); the run's end is the time of its
// last character.
// False, with nothing queued, when they do not all fit.
bool QueueRun(EmissionQueue& queue, const char* text, int length, Micros start, uint32_t baud);

// Time of the next character, kNever when none is queued.
Micros NextCharacterTime(const EmissionQueue& queue);

// Takes the characters due by `now`, in order, at most `capacity`.
int TakeDue(EmissionQueue& queue, Micros now, char* out, int capacity);

}  // namespace kaltry::sim
