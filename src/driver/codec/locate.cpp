// Finding the marker and the data text of an answer.
#include <cstring>

#include "codec/frame_end.h"
#include "codec/hex_digits.h"
#include "codec/parse.h"
#include "codec/wire.h"

namespace kaltry {
namespace {

// The character after the first "OK" or "ER" of the text, and which of the
// two it was; at neither, the terminating NUL and kNone.
char* AfterMarker(char* text, AnswerMark* mark) {
    char* at = text;
    for (; *at != '\0'; ++at) {
        if (at[0] == wire::kOkMarker[0] && at[1] == wire::kOkMarker[1]) {
            *mark = AnswerMark::kOk;
            return at + 2;
        }
        if (at[0] == wire::kErrorMarker[0] && at[1] == wire::kErrorMarker[1]) {
            *mark = AnswerMark::kError;
            return at + 2;
        }
    }
    *mark = AnswerMark::kNone;
    return at;
}

// The controller's error code: the first two characters after "ER", read as
// one hexadecimal byte ("ER02" gives 2). A single digit is the whole code;
// no digit at all gives 0.
int32_t ErrorCode(const char* data) {
    int32_t code = 0;
    for (int i = 0; i < 2 && IsHexDigit(data[i]); ++i) code = code << 4 | HexValue(data[i]);
    return code;
}

}  // namespace

// The data text runs from the marker to the two checksum characters before
// the first ETX CR, and, for a data answer, only as far as its first
// character that is not a hexadecimal digit. Without ETX CR it is the rest
// of the text, as it stands.
AnswerLayout LocateAnswer(char* text, DataText kind) {
    AnswerLayout answer;
    answer.data = AfterMarker(text, &answer.mark);
    answer.length = 0;
    answer.code = 0;
    char* data = answer.data;
    if (*data == '\0') return answer;
    // ETX is not a hexadecimal digit, so the first ETX CR lies at or after
    // the first character that is not one: the search starts there.
    char* notHex = data;
    if (kind == DataText::kHex) {
        while (IsHexDigit(*notHex)) ++notHex;
    }
    const int32_t rest = static_cast<int32_t>(std::strlen(notHex));
    FrameScan scan{0, 0};
    const int32_t end = ScanFrameEnd(notHex, rest, scan);
    if (end < 0) {
        answer.length = static_cast<int32_t>(notHex - data) + rest;
        if (answer.mark == AnswerMark::kError) answer.code = ErrorCode(data);
        return answer;
    }
    // When fewer than two characters lie between the marker and ETX the
    // data text is empty: the cut never moves before the marker's end.
    int32_t cut = static_cast<int32_t>(notHex - data) + end;
    cut = cut >= wire::kSumDigits ? cut - wire::kSumDigits : 0;
    data[cut] = '\0';
    int32_t length = cut;
    if (kind == DataText::kHex && notHex < data + cut) {
        *notHex = '\0';
        length = static_cast<int32_t>(notHex - data);
    }
    if (answer.mark == AnswerMark::kError) {
        if (length > wire::kErrorCodeChars) length = wire::kErrorCodeChars;
        data[length] = '\0';
        answer.code = ErrorCode(data);
    }
    answer.length = length;
    return answer;
}

char* LocateResponseData(char* text, int32_t* errorFlag) {
    AnswerLayout answer = LocateAnswer(text, DataText::kHex);
    *errorFlag = answer.mark == AnswerMark::kOk ? 0 : 1;
    return answer.data;
}

char* LocateInfoText(char* text, int32_t* errorFlag) {
    AnswerLayout answer = LocateAnswer(text, DataText::kWhole);
    *errorFlag = answer.mark == AnswerMark::kOk ? 0 : 1;
    return answer.data;
}

}  // namespace kaltry
