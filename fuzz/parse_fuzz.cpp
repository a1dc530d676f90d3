// Fuzz target of the answer parser: answers of any bytes, with any request
// count, address and data type. Checks invariants P1 to P8 of
// docs/codec-invariants.md, partly against a plain reference that follows
// the rules step by step (reading the hexadecimal text from its end, as
// the rules put it).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/parse.h"
#include "fuzz/input.h"
#include "fuzz/invariant.h"

namespace {

constexpr uint16_t kUntouched = 0xA55A;
constexpr size_t kAnswerMax = 609;  // the receive buffer keeps one place for the NUL

// An answer in a heap block of exactly its length and the NUL, so that any
// access beyond the NUL is seen by AddressSanitizer (P1).
struct Text {
    explicit Text(const std::vector<char>& chars) : length(chars.size()), chars(new char[chars.size() + 1]) {
        if (length > 0) std::memcpy(this->chars.get(), chars.data(), length);
        this->chars[length] = '\0';
    }
    size_t length;
    std::unique_ptr<char[]> chars;
    char* get() { return chars.get(); }
};

// A value area of exactly count values, filled with kUntouched.
struct Area {
    explicit Area(int32_t count) : count(count > 0 ? count : 0), values(new uint16_t[this->count]) {
        for (int32_t i = 0; i < this->count; ++i) values[i] = kUntouched;
    }
    int32_t count;
    std::unique_ptr<uint16_t[]> values;
    bool Same(const Area& other) const {
        return count == other.count && std::memcmp(values.get(), other.values.get(), 2 * static_cast<size_t>(count)) == 0;
    }
    bool Untouched() const {
        for (int32_t i = 0; i < count; ++i) {
            if (values[i] != kUntouched) return false;
        }
        return true;
    }
};

// --- the reference ---------------------------------------------------------

bool Hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
unsigned NibbleOf(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}

// Also tells whether the first marker is "OK" (P3).
char* ReferenceLocate(char* t, int32_t* flag, bool hexOnly, bool* okFirst) {
    size_t length = std::strlen(t);
    *flag = 0;
    *okFirst = false;
    size_t i = 0;
    bool found = false;
    for (; i < length; ++i) {
        if (t[i] == 'O' && t[i + 1] == 'K') {
            found = true;
            *okFirst = true;
            break;
        }
        if (t[i] == 'E' && t[i + 1] == 'R') {
            found = true;
            *flag = 1;
            break;
        }
    }
    if (!found) {
        *flag = 1;
        return t + length;
    }
    size_t start = i + 2;
    size_t e = 0;
    bool ended = false;
    for (size_t k = start; k + 1 < length; ++k) {
        if (t[k] == '\x03' && t[k + 1] == '\r') {
            e = k;
            ended = true;
            break;
        }
    }
    if (!ended) return t + start;
    size_t end = e >= start + 2 ? e - 2 : start;
    t[end] = '\0';
    if (hexOnly) {
        size_t k = start;
        while (Hex(t[k])) ++k;
        t[k] = '\0';
    }
    if (*flag != 0 && std::strlen(t + start) > 4) t[start + 4] = '\0';
    return t + start;
}

int16_t ReferenceHexToWords(const char* d, uint16_t* values, int32_t capacity) {
    int32_t length = static_cast<int32_t>(std::strlen(d));
    if (length == 0) return 0;
    int32_t bytes = (length + 1) / 2;
    if (capacity < 0 || bytes > 2 * capacity) return 0;
    uint8_t* out = reinterpret_cast<uint8_t*>(values);
    int32_t k = 0;
    for (int32_t i = length - 1; i >= 0; i -= 2, ++k) {
        unsigned low = NibbleOf(d[i]);
        unsigned high = i >= 1 ? NibbleOf(d[i - 1]) : 0;
        out[k] = static_cast<uint8_t>(high << 4 | low);
    }
    int32_t n = bytes / 2;
    for (int32_t a = 0, b = n - 1; a < b; ++a, --b) {
        uint8_t lowA = out[2 * a], highA = out[2 * a + 1];
        out[2 * a] = out[2 * b];
        out[2 * a + 1] = out[2 * b + 1];
        out[2 * b] = lowA;
        out[2 * b + 1] = highA;
    }
    return static_cast<int16_t>(n);
}

void ReferenceShift(char* d) {
    size_t length = std::strlen(d);
    if (length <= 1) return;
    std::memmove(d, d + 1, length - 1);
    d[length - 1] = '0';
}

int16_t ReferenceBits(const char* d, uint16_t* values, int32_t capacity) {
    int32_t length = static_cast<int32_t>(std::strlen(d));
    int32_t n = (length + 15) / 16;
    if (n > capacity) n = capacity > 0 ? capacity : 0;
    uint8_t* out = reinterpret_cast<uint8_t*>(values);
    for (int32_t j = 0; j < n; ++j) {
        unsigned value = 0;
        for (int32_t k = 0; k < 16; ++k) {
            int32_t at = 16 * j + k;
            char c = at < length ? d[at] : '\0';
            if (c == '1') {
                value |= 1u << k;
            } else if (c != '0') {
                out[2 * j] = static_cast<uint8_t>(value);
                out[2 * j + 1] = static_cast<uint8_t>(value >> 8);
                return -1;
            }
        }
        out[2 * j] = static_cast<uint8_t>(value);
        out[2 * j + 1] = static_cast<uint8_t>(value >> 8);
    }
    return static_cast<int16_t>(n);
}

// --- checks ------------------------------------------------------------------

void RequireInside(const Text& text, const char* p) {
    REQUIRE("P1", p >= text.chars.get() && p <= text.chars.get() + text.length);
}

// P2: the answer changed only by NUL characters.
void RequireOnlyCuts(const Text& before, const Text& after) {
    for (size_t i = 0; i < before.length; ++i) {
        REQUIRE("P2", after.chars[i] == before.chars[i] || after.chars[i] == '\0');
    }
}

bool SameText(const Text& a, const Text& b) { return std::memcmp(a.chars.get(), b.chars.get(), a.length + 1) == 0; }

void CheckLocate(const Text& original, bool info) {
    Text mine(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text theirs(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    int32_t flag = -1;
    char* data = info ? kaltry::LocateInfoText(mine.get(), &flag) : kaltry::LocateResponseData(mine.get(), &flag);
    int32_t referenceFlag = -1;
    bool okFirst = false;
    char* reference = ReferenceLocate(theirs.get(), &referenceFlag, !info, &okFirst);
    RequireInside(mine, data);
    RequireOnlyCuts(original, mine);
    REQUIRE("P3", flag == 0 || flag == 1);
    REQUIRE("P3", (flag == 0) == okFirst);
    REQUIRE("P4", data - mine.get() == reference - theirs.get());
    REQUIRE("P4", SameText(mine, theirs));
}

void CheckWords(const Text& original) {
    Text mine(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text theirs(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Area area(kaltry::kWordAreaValues);
    Area expected(kaltry::kWordAreaValues);
    int32_t flag = -1;
    int16_t n = kaltry::DecodeWordResponse(mine.get(), area.values.get(), &flag);
    int32_t referenceFlag = -1;
    bool okFirst = false;
    char* data = ReferenceLocate(theirs.get(), &referenceFlag, true, &okFirst);
    int16_t referenceN = referenceFlag != 0 ? 0 : ReferenceHexToWords(data, expected.values.get(), expected.count);
    RequireOnlyCuts(original, mine);
    REQUIRE("P3", flag == referenceFlag);
    REQUIRE("P5", n >= 0 && n <= kaltry::kWordAreaValues);
    if (flag != 0) REQUIRE("P7", n == 0 && area.Untouched());
    REQUIRE("P8", n == referenceN && area.Same(expected));
}

void CheckBits(const Text& original, const RequestBlock& request) {
    Text mine(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text theirs(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    int32_t capacity = request.count > 0 ? (request.count + 15) / 16 : 0;
    Area area(capacity);
    Area expected(capacity);
    int32_t flag = -1;
    int16_t result = kaltry::DecodeBitResponse(mine.get(), area.values.get(), &request, &flag);
    int32_t referenceFlag = -1;
    bool okFirst = false;
    char* data = ReferenceLocate(theirs.get(), &referenceFlag, true, &okFirst);
    int16_t referenceResult = 0;
    if (referenceFlag == 0) {
        int16_t low16 = static_cast<int16_t>(static_cast<uint32_t>(request.address) & 0xFFFF);
        if (request.dataType == 0 && request.count > 1 && low16 == 0) ReferenceShift(data);
        referenceResult = ReferenceBits(data, expected.values.get(), capacity);
    }
    REQUIRE("P3", flag == referenceFlag);
    REQUIRE("P6", result == -1 || (result >= 0 && result <= capacity));
    if (flag != 0) REQUIRE("P7", result == 0 && area.Untouched());
    REQUIRE("P2", SameText(mine, theirs));
    REQUIRE("P8", result == referenceResult && area.Same(expected));
}

void CheckRawConversions(const Text& original, int32_t capacity) {
    Text mine(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Area area(capacity);
    Area expected(capacity);
    int16_t n = kaltry::HexToWords(mine.get(), area.values.get(), static_cast<int16_t>(capacity));
    int16_t referenceN = ReferenceHexToWords(original.chars.get(), expected.values.get(), capacity);
    REQUIRE("P5", n >= 0 && (capacity <= 0 ? n == 0 : n <= capacity));
    REQUIRE("P8", n == referenceN && area.Same(expected));
    REQUIRE("P2", SameText(mine, original));

    Area bits(capacity);
    Area expectedBits(capacity);
    int16_t result = kaltry::BitTextToWords(mine.get(), bits.values.get(), static_cast<int16_t>(capacity));
    REQUIRE("P6", result == -1 || (result >= 0 && result <= (capacity > 0 ? capacity : 0)));
    REQUIRE("P8", result == ReferenceBits(original.chars.get(), expectedBits.values.get(), capacity));
    REQUIRE("P8", bits.Same(expectedBits));

    Text theirs(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    kaltry::ShiftBitText(mine.get());
    ReferenceShift(theirs.get());
    REQUIRE("P8", SameText(mine, theirs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const int8_t dataTypes[4] = {0, 1, 7, 0};
    fuzz::Input in{bytes, size};
    uint8_t mode = in.Byte();
    bool fold = (mode & 0x80) == 0;
    RequestBlock request{};
    request.kind = 4;
    uint8_t dataType = in.Byte();
    uint16_t count = in.U16();
    uint32_t address = in.U32();
    uint16_t capacity = in.U16();
    request.dataType = fold ? dataTypes[dataType & 3] : static_cast<int8_t>(dataType);
    request.count = static_cast<int16_t>(fold ? count % 80 - 4 : count);
    request.address = static_cast<int32_t>(fold ? ((address & 3) == 0 ? 0 : (address & 3) == 1 ? 0x10000 : address % 50)
                                               : address);
    int32_t rawCapacity = fold ? capacity % 64 - 2 : static_cast<int16_t>(capacity);
    if (rawCapacity > 4096) rawCapacity = 4096;

    size_t length = 0;
    const uint8_t* rest = in.Rest(&length);
    std::vector<char> chars;
    for (size_t i = 0; i < length && i < kAnswerMax && rest[i] != 0; ++i) chars.push_back(static_cast<char>(rest[i]));
    Text answer(chars);

    CheckLocate(answer, false);
    CheckLocate(answer, true);
    CheckWords(answer);
    CheckBits(answer, request);
    CheckRawConversions(answer, rawCapacity);
    return 0;
}
