// The frame's long runs of characters, written or summed sixteen at a time
// with SSE2 when the processor has it (HasSse2), and one by one otherwise.
// The two forms give the same characters and the same sums for every input;
// the plain forms stay callable so that tests and the fuzz target can hold
// them against each other.
#pragma once

#include <cstdint>

namespace kaltry {

// count words, each two bytes low byte first, as four upper-case
// hexadecimal digits each, most significant first: 4 * count characters
// at `at`. Reads exactly 2 * count bytes and writes exactly 4 * count
// characters. Returns the byte sum of the characters.
uint32_t WriteWordDigits(char* at, const uint8_t* words, int32_t count);
uint32_t WriteWordDigitsPlain(char* at, const uint8_t* words, int32_t count);

// The byte sum of length bytes (length 16 or more; reads only those bytes).
uint32_t WideByteSum(const uint8_t* bytes, int32_t length);

}  // namespace kaltry
