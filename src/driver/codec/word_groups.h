// The one-pass word decode of the common answer (decode_words.cpp): its
// marker, its layout and its groups of four hexadecimal digits to 16-bit
// values, in two forms that store the same bytes and give the same result:
// the plain one, for any i686, and the wide one, 16 characters a round with
// SSE2 (wide_answer.cpp), which may run only when HasSse2() says so
// (codec/cpu_features.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/parse.h"
#include "codec/wire.h"

namespace kaltry {

// Groups from at to stop, a multiple of four characters apart, into out as
// 16-bit values, low byte first, the group's first digit the most
// significant; digits of either case. Each group is stored as soon as it has
// turned out to be four digits not followed by ETX (the character after the
// last group is stop[0], which is read); false at the first group that is
// not, with every group before it stored and nothing from it on. The wide
// form reads nothing before at or past stop[0].
bool StoreWordGroupsPlain(const uint8_t* at, const uint8_t* stop, uint8_t* out);
bool StoreWordGroupsWide(const uint8_t* at, const uint8_t* stop, uint8_t* out);

// Where the groups of the common word answer lie, once AfterMarker has
// given data and mark for the text whose first ETX CR is at end (end at
// least 2 and the ETX CR inside the text): "OK", then groups of four
// characters up to the two checksum characters before that ETX CR. The
// number of characters of groups, or -1 for any other answer. The data text
// ends at the checksum exactly when every character of the groups is a
// digit (checked as they are stored) and the first ETX CR after them is the
// one at end: neither checksum character may be NUL, nor may the two start
// an ETX CR of their own (the second cannot: the ETX at end follows it).
inline int32_t CommonGroupsLength(const char* text, int32_t end, const char* data, AnswerMark mark) {
    const int32_t cut = end - wire::kSumDigits;
    const int32_t length = cut - static_cast<int32_t>(data - text);
    // A negative length is taken as a large one.
    constexpr uint32_t kLongest = wire::kWordDigits * kWordAreaValues;
    if (mark != AnswerMark::kOk || static_cast<uint32_t>(length) > kLongest || length % wire::kWordDigits != 0) {
        return -1;
    }
    // The two checksum characters and the ETX CR, first in the low byte.
    uint32_t tail;
    std::memcpy(&tail, text + cut, sizeof tail);
    constexpr uint32_t kEtxCr = static_cast<uint8_t>(wire::kEtx) | static_cast<uint8_t>(wire::kCr) << 8;
    if (tail >> 16 != kEtxCr || (tail & 0xFF) == 0 || (tail & 0xFF00) == 0 || (tail & 0xFFFF) == kEtxCr) return -1;
    return length;
}

// The common word answer's values stored into out, the marker searched and
// the groups converted in each form: the number of values, or -1 when the
// answer is another one or a group is not good (the groups before it
// stored). Both give the same result and store the same bytes; the wide
// form reads nothing past the NUL at index textLength.
int32_t StoreCommonWordsPlain(char* text, int32_t end, uint8_t* out);
int32_t StoreCommonWordsWide(char* text, int32_t textLength, int32_t end, uint8_t* out);

}  // namespace kaltry
