// The receiving half of the exchange engine.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

void KALTRY_CALL ReceiveRoutine(int16_t portIndex);
void ReceiveResponse(PortRecord* port);
int16_t CheckResponse(PortRecord* port, int16_t length);
void CompleteSentRequests(PortRecord* port);
void DecodeRead(PortRecord* port);
void DistributeWords(PortRecord* port);
void AcknowledgeWrite(PortRecord* port);

}  // namespace kaltry
