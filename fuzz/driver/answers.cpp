/*
 * Tests whether the values a read returned can be explained by the text seen on the line.
 * AnyMarker treats each "OK" in turn as the start of an answer, has the reference parser find its
 * data text, and passes that to a visitor that decodes and compares it. The first match ends the
 * search, and no state is kept between calls.
 */
#include "fuzz/driver/answers.h"

#include <cstring>
#include <vector>

#include "fuzz/reference.h"

namespace fuzz {
namespace {

constexpr int32_t kWordArea = 300;
constexpr int kTextArea = 40;

// The data text of the answer whose marker is at m, as a NUL-terminated copy
// of text from m on (the parser reads up to the first NUL).
template <typename Visit>
bool AnyMarker(const std::string& text, bool hexOnly, Visit visit) {
    std::vector<char> copy;
    for (size_t m = 0; m + 1 < text.size(); ++m) {
        if (text[m] != 'O' || text[m + 1] != 'K') continue;
        // Made anew for each marker, since visitors get a writable pointer and BitsCarried passes
        // it on to ReferenceShift.
        copy.assign(text.begin() + static_cast<long>(m), text.end());
        copy.push_back('\0');
        int32_t flag = 0;
        bool okFirst = false;
        char* data = ReferenceLocate(copy.data(), &flag, hexOnly, &okFirst);
        if (visit(data)) return true;
    }
    return false;
}

}  // namespace

bool CarriesOk(const std::string& text) { return text.find("OK") != std::string::npos; }

bool WordsCarried(const std::string& text, const uint16_t* data, int32_t count) {
    // With no values to compare, a marker alone is enough.
    if (count <= 0) return CarriesOk(text);
    return AnyMarker(text, true, [&](char* dataText) {
        uint16_t values[kWordArea];
        int32_t n = ReferenceHexToWords(dataText, values, kWordArea);
        // With n = 5 and count = 2, the offsets tried are 0 to 3.
        for (int32_t offset = 0; offset + count <= n; ++offset) {
            if (std::memcmp(values + offset, data, 2 * static_cast<size_t>(count)) == 0) return true;
        }
        return false;
    });
}

bool BitsCarried(const std::string& text, const uint16_t* data, const uint16_t* untouched, int16_t count,
                 int32_t address, bool wholeAnswer) {
    // Rounds up to whole words: 16 bits need one, 17 need two.
    int32_t capacity = count > 0 ? (count + 15) / 16 : 0;
    return AnyMarker(text, true, [&](char* dataText) {
        if (ShiftsBits(0, count, address)) ReferenceShift(dataText);
        if (wholeAnswer && !CarriesBits(dataText, count)) return false;
        // Starts from the earlier contents, so words the answer does not set must be unchanged.
        std::vector<uint16_t> expected(untouched, untouched + capacity);
        ReferenceBits(dataText, expected.data(), capacity);
        return capacity == 0 || std::memcmp(expected.data(), data, 2 * static_cast<size_t>(capacity)) == 0;
    });
}

bool TextCarried(const std::string& text, const char* area) {
    return AnyMarker(text, false, [&](char* info) {
        char expected[kTextArea] = {};
        for (int i = 0; i < kTextArea && info[i] != '\0'; ++i) expected[i] = info[i];
        return std::memcmp(expected, area, kTextArea) == 0;
    });
}

}  // namespace fuzz
