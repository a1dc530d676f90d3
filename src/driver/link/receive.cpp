// Placeholder until the receive path lands.
#include "link/receive.h"

namespace kaltry {

void KALTRY_CALL ReceiveRoutine(int16_t) {}
void ReceiveResponse(PortRecord*) {}
int16_t CheckResponse(PortRecord*, int16_t) { return 10; }
void CompleteSentRequests(PortRecord*) {}
void DecodeRead(PortRecord*) {}
void DistributeWords(PortRecord*) {}
void AcknowledgeWrite(PortRecord*) {}

}  // namespace kaltry
