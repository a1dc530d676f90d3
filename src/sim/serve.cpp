/*
 * Carries out one parsed command against a station's register areas and leaves the result in an
 * AnswerBody. ServeCommand picks the handler by command kind. A handler either refuses a range
 * with SetError or marks the body good with StartOk and writes its values as text through a
 * TextOut bounded by kAnswerDataLimit. AdjustValueCount is a separate later step: it relies on the
 * dataLength and valueWidth left by the handler to shorten or lengthen a finished answer by one
 * value.
 */
#include "sim/serve.h"

#include "sim/wire_text.h"

namespace kaltry::sim {

namespace {

// Leaves dataLength at 0, so an answer without data, such as that of a write, needs nothing more;
// handlers with data set the length once their text is complete.
void StartOk(AnswerBody* body, int valueWidth) {
    body->ok = true;
    body->code = 0;
    body->dataLength = 0;
    body->valueWidth = valueWidth;
}

// The end is exclusive: with 10000 registers, address 9999 with count 1 gives 10000 and passes,
// while count 2 gives 10001 and is refused. A count of 0 passes and moves nothing.
bool InArea(int address, int count, int areaSize) { return address >= 0 && count >= 0 && address + count <= areaSize; }

void PutBit(TextOut& out, uint8_t bit) { Put(out, bit ? '1' : '0'); }

void ServeBitRead(const Station& station, const Command& command, AnswerBody* body) {
    if (!InArea(command.address, command.count, kBitCount)) return SetError(*body, kCodeRange);
    StartOk(body, 1);
    TextOut out = MakeTextOut(body->data, kAnswerDataLimit);
    for (int i = 0; i < command.count; ++i) PutBit(out, station.bits[command.address + i]);
    body->dataLength = out.length;
}

void ServeWordRead(const Station& station, const Command& command, AnswerBody* body) {
    if (!InArea(command.address, command.count, kWordCount)) return SetError(*body, kCodeRange);
    StartOk(body, 4);
    TextOut out = MakeTextOut(body->data, kAnswerDataLimit);
    for (int i = 0; i < command.count; ++i) PutHex(out, station.words[command.address + i], 4);
    body->dataLength = out.length;
}

// The item addresses index the word area directly, so they must already lie within 0 to 9999 when
// the command arrives here.
void ServeRandomRead(const Station& station, const Command& command, AnswerBody* body) {
    StartOk(body, 4);
    TextOut out = MakeTextOut(body->data, kAnswerDataLimit);
    for (int i = 0; i < command.count; ++i) PutHex(out, station.words[command.itemAddress[i]], 4);
    body->dataLength = out.length;
}

void ServeBitWrite(Station& station, const Command& command, AnswerBody* body) {
    if (!InArea(command.address, command.count, kBitCount)) return SetError(*body, kCodeRange);
    // Only the character '1' sets a bit; any other character clears it, which keeps the area at 0
    // or 1 each.
    for (int i = 0; i < command.count; ++i) station.bits[command.address + i] = command.data[i] == '1' ? 1 : 0;
    StartOk(body, 0);
}

void ServeWordWrite(Station& station, const Command& command, AnswerBody* body) {
    if (!InArea(command.address, command.count, kWordCount)) return SetError(*body, kCodeRange);
    for (int i = 0; i < command.count; ++i) {
        int value = 0;
        // Each word takes four characters, so word i starts at 4 * i; "00FF" becomes 255.
        ReadHex(command.data + 4 * i, 4, &value);  // checked by the parser
        station.words[command.address + i] = static_cast<uint16_t>(value);
    }
    StartOk(body, 0);
}

void ServeRandomWrite(Station& station, const Command& command, AnswerBody* body) {
    for (int i = 0; i < command.count; ++i) station.words[command.itemAddress[i]] = command.itemValue[i];
    StartOk(body, 0);
}

void ServeInfo(const Station& station, AnswerBody* body) {
    StartOk(body, 0);
    TextOut out = MakeTextOut(body->data, kAnswerDataLimit);
    Put(out, station.info, station.infoLength);
    body->dataLength = out.length;
}

// The register after the last one the command read, for an extra value.
int NextRegister(const Command& command, int areaSize) {
    // A random read has no single run of addresses, so its last listed item counts: a last item of
    // 120 gives 121. A block read from 100 with count 5 gives 105.
    int next = command.kind == CommandKind::RandomRead ? command.itemAddress[command.count - 1] + 1
                                                        : command.address + command.count;
    // A read of 9990 to 9999 gives 10000, which is past the area, so the extra value comes from
    // register 0.
    return next < areaSize ? next : 0;
}

}  // namespace

// Zeroing the length and width hides data written earlier into the body, though its characters
// stay in the buffer. With ok false, AdjustValueCount also leaves the body alone.
void SetError(AnswerBody& body, uint8_t code) {
    body.ok = false;
    body.code = code;
    body.dataLength = 0;
    body.valueWidth = 0;
}

// Every handler sets ok, code, dataLength and valueWidth itself, so the caller may pass a body
// that still holds a previous answer.
void ServeCommand(Station& station, const Command& command, AnswerBody* body) {
    switch (command.kind) {
        case CommandKind::BitRead: return ServeBitRead(station, command, body);
        case CommandKind::WordRead: return ServeWordRead(station, command, body);
        case CommandKind::RandomRead: return ServeRandomRead(station, command, body);
        case CommandKind::BitWrite: return ServeBitWrite(station, command, body);
        case CommandKind::WordWrite: return ServeWordWrite(station, command, body);
        case CommandKind::RandomWrite: return ServeRandomWrite(station, command, body);
        case CommandKind::Info: return ServeInfo(station, body);
    }
}

void AdjustValueCount(const Station& station, const Command& command, AnswerBody& body, int delta) {
    if (!body.ok || body.valueWidth == 0 || !CarriesValues(command.kind)) return;
    if (delta < 0) {
        // Only the length shrinks: three words take 12 characters, and dropping one leaves 8. An
        // answer without a whole value is left as it is.
        if (body.dataLength >= body.valueWidth) body.dataLength -= body.valueWidth;
        return;
    }
    TextOut out = MakeTextOut(body.data, kAnswerDataLimit);
    // MakeTextOut starts at length 0, so the length is moved to the end of the existing data;
    // otherwise the new value would overwrite the first one.
    out.length = body.dataLength;
    if (command.kind == CommandKind::BitRead) {
        PutBit(out, station.bits[NextRegister(command, kBitCount)]);
    } else {
        PutHex(out, station.words[NextRegister(command, kWordCount)], 4);
    }
    body.dataLength = out.length;
}

}  // namespace kaltry::sim
