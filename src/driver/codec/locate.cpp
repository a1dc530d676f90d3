// Finding the marker and the data text of an answer.
#include "codec/parse.h"
#include "codec/hex_digits.h"
#include "codec/wire.h"

namespace kaltry {
namespace {

// The character after the first "OK" or "ER" of the text, with errorFlag 0
// or 1; at neither, the terminating NUL with errorFlag 1.
char* AfterMarker(char* text, int32_t* errorFlag) {
    *errorFlag = 0;
    char* at = text;
    for (; *at != '\0'; ++at) {
        if (at[0] == wire::kOkMarker[0] && at[1] == wire::kOkMarker[1]) return at + 2;
        if (at[0] == wire::kErrorMarker[0] && at[1] == wire::kErrorMarker[1]) {
            *errorFlag = 1;
            return at + 2;
        }
    }
    *errorFlag = 1;
    return at;
}

// The first ETX directly followed by CR from start on, or null.
char* FrameEnd(char* start) {
    for (char* at = start; *at != '\0'; ++at) {
        if (at[0] == wire::kEtx && at[1] == wire::kCr) return at;
    }
    return nullptr;
}

// The data text runs from the marker to the two checksum characters before
// the first ETX CR, and, for a data answer, only as far as its first
// character that is not a hexadecimal digit. Without ETX CR it is the rest
// of the text, as it stands.
char* Locate(char* text, int32_t* errorFlag, bool hexOnly) {
    char* data = AfterMarker(text, errorFlag);
    if (*data == '\0') return data;
    // ETX is not a hexadecimal digit, so the first ETX CR lies at or after
    // the first character that is not one: one pass finds both.
    char* notHex = data;
    if (hexOnly) {
        while (IsHexDigit(*notHex)) ++notHex;
    }
    char* end = FrameEnd(notHex);
    if (end == nullptr) return data;
    // When fewer than two characters lie between the marker and ETX the
    // data text is empty: the cut never moves before the marker's end.
    char* cut = end - data >= wire::kSumDigits ? end - wire::kSumDigits : data;
    *cut = '\0';
    if (hexOnly && notHex < cut) *notHex = '\0';
    if (*errorFlag != 0) {
        int length = 0;
        while (length < wire::kErrorCodeChars && data[length] != '\0') ++length;
        data[length] = '\0';
    }
    return data;
}

}  // namespace

char* LocateResponseData(char* text, int32_t* errorFlag) { return Locate(text, errorFlag, true); }

char* LocateInfoText(char* text, int32_t* errorFlag) { return Locate(text, errorFlag, false); }

}  // namespace kaltry
