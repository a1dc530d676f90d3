/*
 * Keeps a ring of characters with their delivery times: QueueRun adds behind the last one and
 * TakeDue removes from the head. InitEmissionQueue must come first, because it gives the ring the
 * size that indices wrap around.
 */
#include "sim/emission.h"

#include <algorithm>

namespace kaltry::sim {

void InitEmissionQueue(EmissionQueue& queue, int chunk) {
    queue.ring.assign(kEmissionCapacity, PendingCharacter{0, 0});
    queue.head = 0;
    queue.count = 0;
    queue.chunk = std::clamp(chunk, 1, kChunkLimit);
    queue.lastAt = INT64_MIN;
}

int FreeRoom(const EmissionQueue& queue) { return static_cast<int>(queue.ring.size()) - queue.count; }

bool QueueRun(EmissionQueue& queue, const char* text, int length, Micros start, uint32_t baud) {
    if (length < 0 || length > FreeRoom(queue)) return false;
    const int size = static_cast<int>(queue.ring.size());
    for (int i = 0; i < length; ++i) {
        PendingCharacter& slot = queue.ring[(queue.head + queue.count) % size];
        // The last character of i's chunk: where the chunk ends, or the run.
        const int chunkLast = std::min((i / queue.chunk + 1) * queue.chunk, length) - 1;
        // With a chunk of 4 and a run of 10, characters 0 to 3 get the end of 3, 4 to 7 that of 7,
        // and 8 and 9 that of 9.
        slot.at = CharacterEnd(start, chunkLast, baud);
        slot.value = text[i];
        ++queue.count;
        queue.lastAt = slot.at;
    }
    return true;
}

Micros NextCharacterTime(const EmissionQueue& queue) {
    return queue.count == 0 ? kNever : queue.ring[queue.head].at;
}

int TakeDue(EmissionQueue& queue, Micros now, char* out, int capacity) {
    const int size = static_cast<int>(queue.ring.size());
    int taken = 0;
    // Only the head's time is tested, so an earlier time queued behind it still waits.
    while (taken < capacity && queue.count > 0 && queue.ring[queue.head].at <= now) {
        out[taken++] = queue.ring[queue.head].value;
        queue.head = (queue.head + 1) % size;
        --queue.count;
    }
    return taken;
}

}  // namespace kaltry::sim
