// The host's region library: request queues, serial channels, parameters,
// error reports and the serial-driver layer. The driver does not define these
// routines; the loading process does (on Windows they are imported from the
// host's region library by ordinal).
#pragma once

#include <cstdint>

#include "host/records.h"

extern "C" {

typedef void(KALTRY_CALL* ReceiveRoutinePtr)(int16_t portIndex);

int16_t KALTRY_CALL ReportRequestError(RequestBlock* request);

void KALTRY_CALL QueueAppend(RequestQueue* queue, RequestBlock* request);
RequestBlock* KALTRY_CALL QueueTakeFirst(RequestQueue* queue);
int16_t KALTRY_CALL QueueRemove(RequestQueue* queue, RequestBlock* request);
int16_t KALTRY_CALL QueueCount(RequestQueue* queue);
RequestBlock* KALTRY_CALL QueueFirst(RequestQueue* queue);
RequestBlock* KALTRY_CALL QueueNext(RequestBlock* request);

int32_t KALTRY_CALL SerialDriversOpen(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
int16_t KALTRY_CALL SerialDriversClose(void);

int16_t KALTRY_CALL ChannelOpen(const char* portName, ChannelHandle* channel, void* channelSettings);
int16_t KALTRY_CALL ChannelSetReceiver(ChannelHandle channel, ReceiveRoutinePtr routine, int16_t portIndex,
                                       int16_t mode);
int16_t KALTRY_CALL ChannelCheck(ChannelHandle channel);
int16_t KALTRY_CALL ChannelRead(ChannelHandle channel, char* destination, int16_t* count);
int16_t KALTRY_CALL ChannelWrite(ChannelHandle channel, const char* frame, int16_t length);
int32_t KALTRY_CALL ChannelRequest(ChannelHandle* channel, RequestBlock* request);

int32_t KALTRY_CALL ParameterGetInt(const char* section, const char* key, int32_t defaultValue);

}  // extern "C"
