// Finding where a command frame or an answer ends (ETX, then CR), and the
// byte sum of what comes before, in one pass.
#include "codec/frame_end.h"

#include <cstring>

#include "codec/wire.h"

namespace kaltry {
namespace {

// The bytes of word that are ETX have their high bit set in the result;
// none is set when no byte is ETX (the classic test for a zero byte, on the
// word with ETX in every byte taken away).
uint32_t EtxBits(uint32_t word) {
    constexpr uint32_t kEtxBytes = 0x01010101u * static_cast<uint8_t>(wire::kEtx);
    uint32_t x = word ^ kEtxBytes;
    return (x - 0x01010101u) & ~x & 0x80808080u;
}

bool HoldsEtx(uint32_t word) { return EtxBits(word) != 0; }

uint32_t Lanes(uint32_t word) { return (word & 0x00FF00FFu) + ((word >> 8) & 0x00FF00FFu); }

// Bytes 0 and 2 of a word and bytes 1 and 3 are added in two 16-bit lanes;
// 64 words add at most 64 * 2 * 255 to a lane, below 65536.
constexpr int32_t kWordsPerFold = 64;

uint32_t Folded(uint32_t lanes) { return (lanes & 0xFFFFu) + (lanes >> 16); }

}  // namespace

// Kept out of line, so that choosing between the two forms costs a test and
// a call.
__attribute__((noinline)) int32_t ScanFrameEndPlain(const char* text, int32_t length, FrameScan& scan) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    int32_t i = scan.next > 0 ? scan.next : 0;
    uint32_t sum = scan.sum;
    while (i + 1 < length) {
        // Four characters at a time while none of them is ETX: no end
        // starts among them, and they are added up, in blocks of at most
        // kWordsPerFold words. Only characters that another follows are
        // taken so: a search without an end stops at the last character,
        // which an end may start at once the text grows.
        while (i + 4 < length) {
            int32_t words = (length - 1 - i) / 4;
            if (words > kWordsPerFold) words = kWordsPerFold;
            const uint8_t* at = bytes + i;
            const uint8_t* blockEnd = at + 4 * words;
            uint32_t lanes = 0;
            // Eight characters a round while they last, then four.
            const uint8_t* pairsEnd = at + 8 * (words / 2);
            for (; at != pairsEnd; at += 8) {
                uint32_t first;
                uint32_t second;
                std::memcpy(&first, at, sizeof first);
                std::memcpy(&second, at + 4, sizeof second);
                if ((EtxBits(first) | EtxBits(second)) != 0) break;
                lanes += Lanes(first) + Lanes(second);
            }
            for (; at != blockEnd; at += 4) {
                uint32_t word;
                std::memcpy(&word, at, sizeof word);
                if (HoldsEtx(word)) break;
                lanes += Lanes(word);
            }
            sum += Folded(lanes);
            i = static_cast<int32_t>(at - bytes);
            if (at != blockEnd) break;
        }
        // Then one by one, up to four characters (where the ETX is) or to
        // the last that a CR can follow.
        int32_t stop = i + 4 < length - 1 ? i + 4 : length - 1;
        int32_t end = ScanCharacters(bytes, i, stop, sum, scan);
        if (end >= 0) return end;
    }
    scan = FrameScan{i, sum};
    return -1;
}

int32_t FindFrameEnd(const char* text, int32_t from, int32_t length) {
    FrameScan scan{from > 0 ? from : 0, 0};
    return ScanFrameEnd(text, length, scan);
}

}  // namespace kaltry
