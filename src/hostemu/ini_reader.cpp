// Reads INI text into the parameter store.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostemu/parameters.h"

namespace hostemu {
namespace {

// The limit counts the characters before the newline, a carriage return included, so 511 is the
// longest line accepted.
constexpr int kLineBytes = 512;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Trims blanks from both ends of [begin, end) in place.
void Trim(const char** begin, const char** end) {
    while (*begin < *end && IsBlank(**begin)) ++*begin;
    while (*end > *begin && IsBlank((*end)[-1])) --*end;
}

// Leaves the destination untouched on failure. The strict upper bound keeps one byte for the
// terminator, so a name has at most kParameterNameBytes - 1 characters.
bool CopyField(char* destination, const char* begin, const char* end) {
    size_t length = static_cast<size_t>(end - begin);
    if (length == 0 || length >= kParameterNameBytes) return false;
    std::memcpy(destination, begin, length);
    destination[length] = '\0';
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole span must be a number: 0x hex up to 32 bits, or decimal with an optional sign. Hex is
// taken as a bit pattern, so 0xFFFFFFFF gives -1. A bare "0x" is too short for the hex branch and
// fails on the x as decimal.
bool ParseRange(const char* begin, const char* end, int32_t* value) {
    if (begin == end) return false;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        uint64_t number = 0;
        for (const char* p = begin + 2; p < end; ++p) {
            int digit = HexDigit(*p);
            if (digit < 0) return false;
            number = number * 16 + static_cast<uint64_t>(digit);
            // Testing after each digit keeps the accumulator far below 64-bit overflow, however
            // many digits follow.
            if (number > 0xFFFFFFFFull) return false;
        }
        *value = static_cast<int32_t>(static_cast<uint32_t>(number));
        return true;
    }
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
        if (begin == end) return false;
    }
    int64_t number = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + (*p - '0');
        // One past INT32_MAX is let through here because the sign is applied later: -2147483648 is
        // valid, while the same digits without the minus are refused below.
        if (number > 2147483648LL) return false;
    }
    if (negative) number = -number;
    if (number > INT32_MAX) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

// Handles one line; returns false when it is malformed.
bool ReadLine(const char* begin, const char* end, char* section, int* values) {
    Trim(&begin, &end);
    if (begin == end || *begin == ';' || *begin == '#') return true;
    if (*begin == '[') {
        // The line is already trimmed, so the bracket must be its last character; "[A] ; note" is
        // malformed.
        if (end[-1] != ']') return false;
        const char* nameBegin = begin + 1;
        const char* nameEnd = end - 1;
        Trim(&nameBegin, &nameEnd);
        return CopyField(section, nameBegin, nameEnd);
    }
    const char* equals = static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
    // The section stays empty until a header has been read, so a key before the first header is
    // malformed.
    if (equals == nullptr || section[0] == '\0') return false;
    const char* keyBegin = begin;
    const char* keyEnd = equals;
    Trim(&keyBegin, &keyEnd);
    char key[kParameterNameBytes];
    if (!CopyField(key, keyBegin, keyEnd)) return false;
    const char* valueBegin = equals + 1;
    // The value stops at a comment sign: "rate = 5 ; slow" yields 5.
    const char* valueEnd = valueBegin;
    while (valueEnd < end && *valueEnd != ';' && *valueEnd != '#') ++valueEnd;
    Trim(&valueBegin, &valueEnd);
    int32_t value = 0;
    if (!ParseRange(valueBegin, valueEnd, &value)) return false;
    if (!SetParameter(section, key, value)) return false;
    ++*values;
    return true;
}

}  // namespace

bool ParseParameterValue(const char* text, int32_t* value) {
    if (text == nullptr || value == nullptr) return false;
    const char* begin = text;
    const char* end = text + std::strlen(text);
    Trim(&begin, &end);
    return ParseRange(begin, end, value);
}

// Bad lines are counted and passed over, so the good lines around them still reach the store. A
// key set twice counts twice in values.
ParameterLoad LoadParametersFromString(const char* text) {
    ParameterLoad result = {0, 0, 0};
    if (text == nullptr) return result;
    char section[kParameterNameBytes] = "";
    int lineNumber = 0;
    const char* line = text;
    while (*line != '\0') {
        const char* lineEnd = line;
        while (*lineEnd != '\0' && *lineEnd != '\n') ++lineEnd;
        ++lineNumber;
        // The length test comes first, so an overlong line is refused whole and never parsed in
        // part.
        bool fine = lineEnd - line < kLineBytes && ReadLine(line, lineEnd, section, &result.values);
        if (!fine) {
            if (result.badLines == 0) result.firstBadLine = lineNumber;
            ++result.badLines;
        }
        line = *lineEnd == '\n' ? lineEnd + 1 : lineEnd;
    }
    return result;
}

// True means the file was read, even if some lines were bad; those show only in the result, which
// may be null.
bool LoadParametersFromFile(const char* path, ParameterLoad* result) {
    std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) return false;
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    // A zero from fread means either end of file or an error, and the stream must be asked before
    // it is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    ParameterLoad load = LoadParametersFromString(text.c_str());
    if (result != nullptr) *result = load;
    return true;
}

}  // namespace hostemu
