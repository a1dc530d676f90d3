#include "sim/emission.h"

namespace kaltry::sim {

void InitEmissionQueue(EmissionQueue& queue) {
    queue.ring.assign(kEmissionCapacity, PendingCharacter{0, 0});
    queue.head = 0;
    queue.count = 0;
    queue.lastAt = INT64_MIN;
}

int FreeRoom(const EmissionQueue& queue) { return static_cast<int>(queue.ring.size()) - queue.count; }

bool QueueRun(EmissionQueue& queue, const char* text, int length, Micros start, uint32_t baud) {
    if (length < 0 || length > FreeRoom(queue)) return false;
    const int size = static_cast<int>(queue.ring.size());
    for (int i = 0; i < length; ++i) {
        PendingCharacter& slot = queue.ring[(queue.head + queue.count) % size];
        slot.at = CharacterEnd(start, i, baud);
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
    while (taken < capacity && queue.count > 0 && queue.ring[queue.head].at <= now) {
        out[taken++] = queue.ring[queue.head].value;
        queue.head = (queue.head + 1) % size;
        --queue.count;
    }
    return taken;
}

}  // namespace kaltry::sim
