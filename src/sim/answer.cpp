/*
 * Writes one answer frame through a bounded text writer. The checksum is summed from characters
 * already in the buffer, so the body must be complete before it is appended.
 */
#include "sim/answer.h"

#include "sim/wire_text.h"

namespace kaltry::sim {

int ComposeAnswer(int station, const AnswerBody& body, const AnswerShape& shape, char* out, int capacity) {
    TextOut text = MakeTextOut(out, capacity);
    if (shape.stray) Put(text, shape.strayCharacter);
    Put(text, kStx);
    const int summedFrom = text.length;
    PutHex(text, static_cast<unsigned>(station), 2);
    Put(text, "01", 2);
    if (body.ok) {
        Put(text, "OK", 2);
        Put(text, body.data, body.dataLength);
    } else {
        Put(text, "ER", 2);
        PutHex(text, body.code, 2);
    }
    // The sum reads `out` directly, so an overflow has to end the call here.
    if (text.overflow) return 0;
    uint8_t sum = TextSum(out + summedFrom, text.length - summedFrom);
    if (shape.badChecksum) sum = static_cast<uint8_t>(sum + 1);
    PutHex(text, sum, 2);
    Put(text, kEtx);
    Put(text, kCr);
    return text.overflow ? 0 : text.length;
}

}  // namespace kaltry::sim
