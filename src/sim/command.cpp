/*
 * Turns the text of one command body into a Command, or into the code the controller answers with.
 * ParseCommand clears the result, finds the name in a table and hands the remaining characters to
 * the parser for the single or the random forms; INF is checked on the spot. Lengths are compared
 * before the characters they cover are read, and a wrong area letter is reported only when nothing
 * else is wrong. Whether the registers exist is not decided here.
 */
#include "sim/command.h"

#include <cstring>

#include "sim/wire_text.h"

namespace kaltry::sim {

namespace {

struct CommandName {
    const char* name;
    CommandKind kind;
};

// Names are exactly three characters: ParseCommand compares three and copies four, the NUL
// included.
constexpr CommandName kCommandNames[] = {
    {"BRD", CommandKind::BitRead},   {"WRD", CommandKind::WordRead},   {"BWR", CommandKind::BitWrite},
    {"WWR", CommandKind::WordWrite}, {"WRR", CommandKind::RandomRead}, {"WRW", CommandKind::RandomWrite},
    {"INF", CommandKind::Info},
};

bool IsBitCommand(CommandKind kind) { return kind == CommandKind::BitRead || kind == CommandKind::BitWrite; }
// RandomWrite is left out because its data is read by ParseRandom; only the single forms ask this.
bool IsWriteCommand(CommandKind kind) { return kind == CommandKind::BitWrite || kind == CommandKind::WordWrite; }

// Letter, address, ",", count: the head of the four single forms.
int ParseSingleHead(const char* text, int length, Command* command, int* used) {
    // Bit counts have three digits and word counts two, so the head takes 9 or 8 characters. In
    // "D0100,02" the address starts at 1, the comma is at 5 and the count starts at 6.
    const int countWidth = IsBitCommand(command->kind) ? 3 : 2;
    const int headLength = 1 + 4 + 1 + countWidth;
    if (length < headLength) return kCodeFormat;
    command->letter = text[0];
    if (!ReadDecimal(text + 1, 4, &command->address) || text[5] != ',' ||
        !ReadDecimal(text + 6, countWidth, &command->count) || command->count == 0) {
        return kCodeFormat;
    }
    *used = headLength;
    return 0;
}

int ParseWriteData(const char* text, int length, Command* command) {
    const bool bits = IsBitCommand(command->kind);
    const int expected = bits ? command->count : 4 * command->count;
    // The 1 is the comma before the data: two words need 1 + 4 * 2 = 9 characters. A wrong length
    // is a format error; a wrong digit in data of the right length is a data error.
    if (length != 1 + expected || text[0] != ',') return kCodeFormat;
    // Points into the caller's text, so the Command's data is usable only while that buffer keeps
    // its characters.
    command->data = text + 1;
    command->dataLength = expected;
    for (int i = 0; i < expected; ++i) {
        const char c = command->data[i];
        const bool good = bits ? (c == '0' || c == '1') : HexDigitValue(c) >= 0;
        if (!good) return kCodeData;
    }
    return 0;
}

int ParseSingle(const char* text, int length, Command* command) {
    int used = 0;
    int code = ParseSingleHead(text, length, command, &used);
    if (code != 0) return code;
    const bool bits = IsBitCommand(command->kind);
    if (IsWriteCommand(command->kind)) {
        code = ParseWriteData(text + used, length - used, command);
        if (code != 0) return code;
    } else if (length != used) {
        return kCodeFormat;
    }
    // Checked last, so a format or data error wins over a wrong letter.
    return command->letter == (bits ? 'I' : 'D') ? 0 : kCodeRange;
}

// nn, then nn items "Daaaa" (reads) or "Daaaa,hhhh" (writes), one ","
// between two items.
int ParseRandom(const char* text, int length, Command* command) {
    const bool write = command->kind == CommandKind::RandomWrite;
    const int itemLength = write ? 10 : 5;
    if (length < 2 || !ReadDecimal(text, 2, &command->count) || command->count == 0) return kCodeFormat;
    // The items and the commas between them: two writes take 2 + 2 * 10 + 1 = 23 characters. With
    // the length exact, the item reads below stay inside the body.
    if (length != 2 + command->count * itemLength + (command->count - 1)) return kCodeFormat;
    bool badLetter = false;
    for (int i = 0; i < command->count; ++i) {
        const char* item = text + 2 + i * (itemLength + 1);
        if (i > 0 && item[-1] != ',') return kCodeFormat;
        int address = 0;
        if (!ReadDecimal(item + 1, 4, &address)) return kCodeFormat;
        // Remembered rather than returned, so that a format or data error in a later item still
        // wins.
        badLetter = badLetter || item[0] != 'D';
        command->itemAddress[i] = static_cast<uint16_t>(address);
        if (write) {
            int value = 0;
            if (item[5] != ',') return kCodeFormat;
            if (!ReadHex(item + 6, 4, &value)) return kCodeData;
            command->itemValue[i] = static_cast<uint16_t>(value);
        }
    }
    return badLetter ? kCodeRange : 0;
}

}  // namespace

const char* AnswerCodeMeaning(int code) {
    switch (code) {
        case kCodeChecksum: return "the frame's checksum does not match";
        case kCodeCommand: return "unknown command";
        case kCodeFormat: return "malformed frame: a field missing, short, long or not a number";
        case kCodeRange: return "no such register, or the registers run past the area's end";
        case kCodeData: return "bad write data";
        default: return nullptr;
    }
}

// The line serves these kinds before it knows whether a fault suppresses the answer, so a kind
// that changes registers must not be added here.
bool CarriesValues(CommandKind kind) {
    return kind == CommandKind::BitRead || kind == CommandKind::WordRead || kind == CommandKind::RandomRead;
}

int ParseCommand(const char* body, int length, Command* command) {
    // After an error the fields may be filled only in part, and an unknown name leaves kind at
    // BitRead, so callers must look at the returned code first.
    std::memset(command, 0, sizeof *command);
    if (length < 3) return kCodeCommand;
    const CommandName* found = nullptr;
    for (const CommandName& entry : kCommandNames) {
        if (std::memcmp(body, entry.name, 3) == 0) found = &entry;
    }
    if (found == nullptr) return kCodeCommand;
    command->kind = found->kind;
    std::memcpy(command->name, found->name, 4);
    const char* fields = body + 3;
    const int fieldLength = length - 3;
    switch (command->kind) {
        case CommandKind::RandomRead:
        case CommandKind::RandomWrite: return ParseRandom(fields, fieldLength, command);
        case CommandKind::Info:
            if (fieldLength != 1 || fields[0] != '6') return kCodeFormat;
            command->selector = fields[0];
            return 0;
        default: return ParseSingle(fields, fieldLength, command);
    }
}

}  // namespace kaltry::sim
