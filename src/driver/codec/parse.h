// Reading a controller's answer. Every routine works in place on a
// NUL-terminated answer (the port's rxBuffer after a good check), writes NUL
// characters into it to cut the data text, and touches nothing but the text,
// the caller's value area and the flag.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kaltry {

// Room of the receive path's word area: every data text of a 600-character
// answer fits in it.
constexpr int16_t kWordAreaValues = 300;

// Finds "OK" or "ER" and returns the start of the data text after it;
// errorFlag is 0 after "OK", 1 after "ER" or when neither occurs.
char* LocateResponseData(char* text, int32_t* errorFlag);

// As LocateResponseData, but keeps the whole text up to the checksum.
char* LocateInfoText(char* text, int32_t* errorFlag);

// Number of 16-bit values written into values (kWordAreaValues of room);
// 0 and nothing written on an error answer.
int16_t DecodeWordResponse(char* text, uint16_t* values, int32_t* errorFlag);

// Bit values of a bit read straight into the request's data (at most
// ceil(count / 16) values); -1 when the text stops inside a value or holds a
// character other than 0 and 1; 0 and nothing written on an error answer.
int16_t DecodeBitResponse(char* text, uint16_t* values, const RequestBlock* request, int32_t* errorFlag);

int16_t HexToWords(char* dataText, uint16_t* values);
void ShiftBitText(char* dataText);
int16_t BitTextToWords(const char* dataText, uint16_t* values, int16_t capacity);

}  // namespace kaltry
