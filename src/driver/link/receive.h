// The receiving half of the exchange engine.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Results of CheckResponse.
constexpr int16_t kCheckComplete = 0;      // complete, checksum holds
constexpr int16_t kCheckIncomplete = 10;   // no ETX CR yet
constexpr int16_t kCheckMismatch = 320;    // unusable: wrong or unreadable checksum

void KALTRY_CALL ReceiveRoutine(int16_t portIndex);
void ReceiveResponse(PortRecord* port);
int16_t CheckResponse(PortRecord* port, int16_t length);
void CompleteSentRequests(PortRecord* port);
void DecodeRead(PortRecord* port);
void DistributeWords(PortRecord* port);
void AcknowledgeWrite(PortRecord* port);

// Reads everything that waits in the port's channel and throws it away
// (rxLength becomes 0). Returns false, and marks the channel suspect, when a
// read failed: its characters are still in the channel.
bool DiscardWaiting(PortRecord* port);

}  // namespace kaltry
