// Word values from the hexadecimal data text of an answer.
#include <cstring>

#include "codec/cpu_features.h"
#include "codec/hex_digits.h"
#include "codec/parse.h"
#include "codec/word_groups.h"
#include "codec/wire.h"

namespace kaltry {
namespace {

// A character's value as a nibble; anything but a hexadecimal digit is 0.
uint32_t Nibble(char c) { return kNibbles.values[static_cast<uint8_t>(c)]; }

// Values go into the area byte by byte, low byte first, so that an area of
// any alignment (a request's own data) is written the same way.
void StoreWord(uint8_t* bytes, int32_t index, uint32_t value) {
    bytes[2 * index] = static_cast<uint8_t>(value & 0xFF);
    bytes[2 * index + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// The result is that of reading the text from its last character backwards,
// two nibbles to a byte, into increasing byte positions and then reversing
// the order of the whole values; it is computed here front to back.
int16_t HexTextToWords(const char* dataText, int32_t length, uint16_t* values, int16_t capacity) {
    if (length == 0) return 0;
    int32_t bytes = (length + 1) / 2;
    if (capacity < 0 || bytes > 2 * static_cast<int32_t>(capacity)) return 0;
    int32_t count = bytes / 2;
    uint8_t* out = reinterpret_cast<uint8_t*>(values);
    const char* at = dataText;
    int32_t lead = length % 4;
    int32_t next = 0;
    if (lead == 3) {
        StoreWord(out, 0, (Nibble(at[0]) << 8) | (Nibble(at[1]) << 4) | Nibble(at[2]));
        at += 3;
        next = 1;
    }
    uint32_t spare = 0;
    if (lead == 1) spare = Nibble(at[0]);
    if (lead == 2) spare = (Nibble(at[0]) << 4) | Nibble(at[1]);
    if (lead == 1 || lead == 2) at += lead;
    for (; next < count; ++next, at += 4) {
        StoreWord(out, next, (Nibble(at[0]) << 12) | (Nibble(at[1]) << 8) | (Nibble(at[2]) << 4) | Nibble(at[3]));
    }
    // The one or two leading digits that belong to no value form the byte
    // after the values.
    if (lead == 1 || lead == 2) out[2 * count] = static_cast<uint8_t>(spare);
    return static_cast<int16_t>(count);
}

}  // namespace

int16_t HexToWords(const char* dataText, uint16_t* values, int16_t capacity) {
    return HexTextToWords(dataText, static_cast<int32_t>(std::strlen(dataText)), values, capacity);
}

int16_t DecodeWordResponse(char* text, uint16_t* values, int32_t* errorFlag) {
    AnswerLayout answer = LocateAnswer(text, DataText::kHex);
    *errorFlag = answer.mark == AnswerMark::kOk ? 0 : 1;
    if (*errorFlag != 0) return 0;
    return HexTextToWords(answer.data, answer.length, values, kWordAreaValues);
}

namespace {

// kNotHexPlace for ETX, 0 for any other character: ORed into the value of
// a group of four digits for the character after them.
struct EtxAfterTable {
    uint32_t flags[256];
    constexpr EtxAfterTable() : flags() { flags[static_cast<uint8_t>(wire::kEtx)] = kNotHexPlace; }
};
constexpr EtxAfterTable kEtxAfter{};

}  // namespace

// Kept out of line: on i386 the loop then has the registers to itself.
__attribute__((noinline)) bool StoreWordGroupsPlain(const uint8_t* at, const uint8_t* stop, uint8_t* out) {
    // Two groups a round while they last: the second is stored only once
    // both are known to be digits, so that no group is stored before it has
    // turned out to be good.
    const uint8_t* pairsStop = at + 2 * wire::kWordDigits * ((stop - at) / (2 * wire::kWordDigits));
    for (; at != pairsStop; at += 2 * wire::kWordDigits, out += 4) {
        uint32_t first = kHexPlaces.places[0][at[0]] | kHexPlaces.places[1][at[1]] | kHexPlaces.places[2][at[2]] |
                         kHexPlaces.places[3][at[3]];
        uint32_t second = kHexPlaces.places[0][at[4]] | kHexPlaces.places[1][at[5]] | kHexPlaces.places[2][at[6]] |
                          kHexPlaces.places[3][at[7]] | kEtxAfter.flags[at[8]];
        if ((first | second) > 0xFFFF) break;
        out[0] = static_cast<uint8_t>(first & 0xFF);
        out[1] = static_cast<uint8_t>(first >> 8);
        out[2] = static_cast<uint8_t>(second & 0xFF);
        out[3] = static_cast<uint8_t>(second >> 8);
    }
    for (; at != stop; at += wire::kWordDigits, out += 2) {
        uint32_t value = kHexPlaces.places[0][at[0]] | kHexPlaces.places[1][at[1]] | kHexPlaces.places[2][at[2]] |
                         kHexPlaces.places[3][at[3]] | kEtxAfter.flags[at[4]];
        if (value > 0xFFFF) return false;
        out[0] = static_cast<uint8_t>(value & 0xFF);
        out[1] = static_cast<uint8_t>(value >> 8);
    }
    return true;
}

// The one pass for the common answer: "OK", groups of four digits, the two
// checksum characters and the ETX CR at end. The end is checked first; then
// each group is stored as soon as it has turned out to be four digits not
// followed by ETX. That keeps the stores safe when the answer turns out to
// be another one and DecodeWordResponse takes over: its data text then ends
// at the first character p that is not a digit, or two characters before an
// ETX CR at p or p + 1, so it holds every group stored (those end at least
// one character before p, and not right before an ETX), and it writes that
// data text whole (ceil(L / 2) bytes for L characters; the area holds them,
// as L is at most the length checked here), over every byte stored here.
// Nothing past the NUL at index textLength is read. The marker search, the
// layout checks (CommonGroupsLength) and the groups run in one routine of
// the form the processor allows.
int16_t DecodeWordResponseEndingAt(char* text, int32_t textLength, int32_t end, uint16_t* values, int32_t* errorFlag) {
    uint8_t* out = reinterpret_cast<uint8_t*>(values);
    int32_t stored = -1;
    if (end >= wire::kSumDigits && end <= textLength - 2) {
        stored = HasSse2() ? StoreCommonWordsWide(text, textLength, end, out) : StoreCommonWordsPlain(text, end, out);
    }
    if (__builtin_expect(stored < 0, 0)) return DecodeWordResponse(text, values, errorFlag);
    text[end - wire::kSumDigits] = '\0';
    *errorFlag = 0;
    return static_cast<int16_t>(stored);
}

int32_t StoreCommonWordsPlain(char* text, int32_t end, uint8_t* out) {
    AnswerMark mark;
    char* data = AfterMarker(text, &mark);
    const int32_t length = CommonGroupsLength(text, end, data, mark);
    if (length < 0) return -1;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(data);
    return StoreWordGroupsPlain(at, at + length, out) ? length / wire::kWordDigits : -1;
}

}  // namespace kaltry
