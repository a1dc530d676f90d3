// A minimal stand-in for the host's region library, enough for BuildFrame:
// first-in first-out request queues in fixed arrays (no allocation, so the
// allocation test can use them too) and a settable channel check.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace codec_test {

constexpr int kFakeQueueRoom = 64;

// Empties every queue and resets the channel check to 0.
void ResetFakeRegion();

// Result that ChannelCheck gives from now on, and the calls it has seen.
void SetChannelCheckResult(int16_t result);
int ChannelCheckCalls();

// The requests in a queue, oldest first; returns how many.
int QueueContents(RequestQueue* queue, RequestBlock** out, int room);

}  // namespace codec_test
