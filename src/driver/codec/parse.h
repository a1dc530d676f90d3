// Reading a controller's answer. Every routine works in place on a
// NUL-terminated answer (the port's rxBuffer after a good check), writes NUL
// characters into it to cut the data text, and touches nothing but the text,
// the caller's value area and the flag.
#pragma once

#include <cstdint>

namespace kaltry {

// Room of the receive path's word area: every data text of a 600-character
// answer fits in it.
constexpr int16_t kWordAreaValues = 300;

// The marker of an answer: the first place where "OK" or "ER" occurs, or
// neither.
enum class AnswerMark : int8_t { kOk, kError, kNone };

// Which data text an answer carries: hexadecimal data (word and bit reads,
// write acknowledgements), cut at its first character that is not a
// hexadecimal digit, or the whole text up to the checksum (information).
enum class DataText : int8_t { kHex, kWhole };

// What an answer says, read once: its marker, its data text (cut in place
// with a NUL; the terminating NUL of the text when there is no marker), the
// length of that text, and after "ER" the controller's error code.
struct AnswerLayout {
    AnswerMark mark;
    char* data;
    int32_t length;
    // After "ER": the first two characters of the data text read as one
    // hexadecimal byte ("ER02" gives 2; one digit is the whole code; none
    // gives 0). Otherwise 0.
    int32_t code;
};

// Finds the marker and cuts the data text: it starts right after the
// marker and ends before the two checksum characters in front of the first
// ETX CR that follows (for kHex also at its first character that is not a
// hexadecimal digit, and after "ER" at four characters at most). Without
// ETX CR after the marker it is the rest of the text, unchanged.
AnswerLayout LocateAnswer(char* text, DataText kind);

// LocateAnswer for hexadecimal data, returning the start of the data text;
// errorFlag is 0 after "OK", 1 after "ER" or when neither occurs.
char* LocateResponseData(char* text, int32_t* errorFlag);

// As LocateResponseData, but keeps the whole text up to the checksum.
char* LocateInfoText(char* text, int32_t* errorFlag);

// Number of 16-bit values written into values (kWordAreaValues of room);
// 0 and nothing written on an error answer.
int16_t DecodeWordResponse(char* text, uint16_t* values, int32_t* errorFlag);

// The answer to a read of count bits from address, straight into values
// (at most ceil(count / 16) of them; none when values is null): -1 when the
// text stops inside a value or holds a character other than 0 and 1; 0 and
// nothing written on an error answer.
int16_t DecodeBitResponse(char* text, uint16_t* values, int16_t count, int32_t address, int32_t* errorFlag);

// Four hexadecimal digits per value, most significant first, into an area
// of capacity values (the receive path's is kWordAreaValues). Returns the
// number of values n; a text of 4n + 3 digits gives a first value of three
// digits, one of 4n + 1 or 4n + 2 digits puts its leading one or two digits
// into the byte after the n values. A character that is not a hexadecimal
// digit counts as 0. A text that needs more bytes than the area holds
// writes nothing and gives 0.
int16_t HexToWords(const char* dataText, uint16_t* values, int16_t capacity);

// Moves every character of a bit text one place towards the start and puts
// "0" in the last place; a text of 0 or 1 characters stays as it is.
void ShiftBitText(char* dataText);

// One bit per character ("1" set, "0" clear), 16 to a value, into an area of
// capacity values: ceil(L / 16) values for a text of L characters, but never
// more than capacity. -1 when a character other than "0" and "1" (the end of
// the text included) stops the conversion inside a value.
int16_t BitTextToWords(const char* dataText, uint16_t* values, int16_t capacity);

}  // namespace kaltry
