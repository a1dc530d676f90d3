// A command frame's body as the controller understands it.
//
// The body is the text between the fixed "010" after the station and the
// two checksum digits. Seven commands exist:
//
//   BRD  I aaaa , nnn               bit read of nnn bits from aaaa
//   WRD  D aaaa , nn                word read of nn words from aaaa
//   BWR  I aaaa , nnn , b...        bit write, one "0"/"1" per bit
//   WWR  D aaaa , nn , hhhh...      word write, four hex digits per word
//   WRR  nn Daaaa,Daaaa,...         random read of nn single words
//   WRW  nn Daaaa,hhhh,Daaaa,hhhh   random write of nn single words
//   INF  6                          information text
//
// Addresses and counts are decimal, data hexadecimal in either case.
#pragma once

#include <cstdint>

namespace kaltry::sim {

// Error codes the controller answers with "ER" and two hexadecimal digits.
enum AnswerCode : uint8_t {
    kCodeChecksum = 0x01,  // the frame's checksum does not match its characters
    kCodeCommand = 0x02,   // unknown command
    kCodeFormat = 0x03,    // a field is missing, too short or too long, not a number, or a count of 0
    kCodeRange = 0x04,     // no such register area, or the registers run past its end
    kCodeData = 0x05,      // write data that is not "0"/"1" for bits or not hexadecimal for words
};

// What an error code means, in a few words ("unknown command"); null for a
// code the controller does not answer with. The monitor shows it beside the
// code of every "ER" answer.
const char* AnswerCodeMeaning(int code);

enum class CommandKind : uint8_t { BitRead, WordRead, BitWrite, WordWrite, RandomRead, RandomWrite, Info };

constexpr int kItemLimit = 99;  // two decimal digits

struct Command {
    CommandKind kind;
    char name[4];      // "BRD" ... "INF", NUL-terminated
    char letter;       // single forms: the register letter as sent
    int address;       // single forms: first register
    int count;         // single forms: registers; random forms: items
    const char* data;  // BWR/WWR: the data text inside the frame
    int dataLength;
    uint16_t itemAddress[kItemLimit];  // random forms
    uint16_t itemValue[kItemLimit];    // WRW
    char selector;                     // INF
};

// Parses `length` characters of body into *command. Returns 0, or the code
// to answer with (kCodeCommand, kCodeFormat, kCodeRange for an area letter
// other than "I" for bits and "D" for words, kCodeData).
int ParseCommand(const char* body, int length, Command* command);

// True for the commands whose answer carries values (BRD, WRD, WRR).
bool CarriesValues(CommandKind kind);

}  // namespace kaltry::sim
