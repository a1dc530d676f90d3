// Fuzz target of the answer parser: answers of any bytes, with any request
// count and address. Checks invariants P1 to P9 of docs/codec-invariants.md,
// partly against the plain references of fuzz/reference.h.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/frame_end.h"
#include "codec/parse.h"
#include "fuzz/input.h"
#include "fuzz/invariant.h"
#include "fuzz/reference.h"

namespace {

using fuzz::ReferenceBits;
using fuzz::ReferenceHexToWords;
using fuzz::ReferenceLocate;
using fuzz::ReferenceShift;

// Areas are filled with this value before decoding, so that values a decoder should have left
// alone can be told from written ones.
constexpr uint16_t kUntouched = 0xA55A;
constexpr size_t kAnswerMax = 609;  // the receive buffer keeps one place for the NUL

// An answer in a heap block of exactly its length and the NUL, so that any
// access beyond the NUL is seen by AddressSanitizer (P1).
struct Text {
    // The initializers run in the order of the members, and in them chars means the parameter; the
    // body needs this-> to reach the member of the same name.
    explicit Text(const std::vector<char>& chars) : length(chars.size()), chars(new char[chars.size() + 1]) {
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // zero bytes.
        if (length > 0) std::memcpy(this->chars.get(), chars.data(), length);
        this->chars[length] = '\0';
    }
    size_t length;
    std::unique_ptr<char[]> chars;
    char* get() { return chars.get(); }
};

// A value area of exactly count values, filled with kUntouched.
struct Area {
    // A negative count becomes 0. The block is sized from the member, not the parameter, so count
    // has to stay declared before values.
    explicit Area(int32_t count) : count(count > 0 ? count : 0), values(new uint16_t[this->count]) {
        for (int32_t i = 0; i < this->count; ++i) values[i] = kUntouched;
    }
    int32_t count;
    std::unique_ptr<uint16_t[]> values;
    // Compares the whole area, not only the decoded values: places beyond the result must still
    // hold the fill in both, so a stray write shows.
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

// --- checks ------------------------------------------------------------------

void RequireInside(const Text& text, const char* p) {
    // The place of the NUL itself is allowed, since the located data may be empty.
    REQUIRE("P1", p >= text.chars.get() && p <= text.chars.get() + text.length);
}

// P2: the answer changed only by NUL characters.
void RequireOnlyCuts(const Text& before, const Text& after) {
    // The loop runs to the length of before, so after must be a copy of the same text.
    for (size_t i = 0; i < before.length; ++i) {
        REQUIRE("P2", after.chars[i] == before.chars[i] || after.chars[i] == '\0');
    }
}

// Compares by length and not as strings, because a locator may have put NULs in the middle and the
// characters behind them must agree too. Only the length of a is used, so both must be copies of
// one original.
bool SameText(const Text& a, const Text& b) { return std::memcmp(a.chars.get(), b.chars.get(), a.length + 1) == 0; }

// The codec and the reference each get their own copy, since both may write NULs into the text.
// info selects the codec function, and its negation tells the reference which of the two to
// imitate.
void CheckLocate(const Text& original, bool info) {
    Text mine(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text theirs(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    // Starting at -1, a flag that the codec never sets fails the first P3 check.
    int32_t flag = -1;
    char* data = info ? kaltry::LocateInfoText(mine.get(), &flag) : kaltry::LocateResponseData(mine.get(), &flag);
    int32_t referenceFlag = -1;
    bool okFirst = false;
    char* reference = ReferenceLocate(theirs.get(), &referenceFlag, !info, &okFirst);
    RequireInside(mine, data);
    RequireOnlyCuts(original, mine);
    REQUIRE("P3", flag == 0 || flag == 1);
    REQUIRE("P3", (flag == 0) == okFirst);
    // The pointers lie in different blocks, so their offsets from the start are compared.
    REQUIRE("P4", data - mine.get() == reference - theirs.get());
    REQUIRE("P4", SameText(mine, theirs));
}

// Runs the whole word decoding against locating and converting by the reference. When the
// reference flag is not 0, nothing is converted: expected keeps its fill and the expected count is
// 0.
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

// P9: the end search over any bytes (NUL included, in a block of exactly
// their number), from the start and resumed where a search of the first
// `split` characters stopped: the first ETX CR, and the sum of every
// character before where the search stopped.
void CheckScan(const std::vector<char>& chars, int32_t split) {
    std::unique_ptr<char[]> block(new char[chars.size() > 0 ? chars.size() : 1]);
    if (!chars.empty()) std::memcpy(block.get(), chars.data(), chars.size());
    const int32_t length = static_cast<int32_t>(chars.size());
    int32_t expected = -1;
    // An ETX as the last character is no end, because its CR is not there yet.
    for (int32_t i = 0; i + 1 < length && expected < 0; ++i) {
        if (chars[static_cast<size_t>(i)] == '\x03' && chars[static_cast<size_t>(i + 1)] == '\r') expected = i;
    }
    auto sumBefore = [&chars](int32_t count) {
        uint32_t sum = 0;
        // Characters are summed as unsigned bytes: 0x80 adds 128, also where char is signed.
        for (int32_t i = 0; i < count; ++i) sum += static_cast<uint8_t>(chars[static_cast<size_t>(i)]);
        return sum;
    };
    kaltry::FrameScan whole{0, 0};
    const int32_t end = kaltry::ScanFrameEnd(block.get(), length, whole);
    REQUIRE("P9", end == expected && whole.sum == sumBefore(whole.next));
    // With an end found, next stands on the ETX, which is not in the sum. Without one, next stops
    // at the last character, which may be an ETX still waiting for its CR. For A, ETX that gives
    // next 1 and sum 65.
    REQUIRE("P9", end >= 0 ? whole.next == end : whole.next == (length > 0 ? length - 1 : 0));
    kaltry::FrameScan resumed{0, 0};
    // split may exceed the length by one and is cut to it here, so the search stays within the
    // block.
    const int32_t early = kaltry::ScanFrameEnd(block.get(), split < length ? split : length, resumed);
    REQUIRE("P9", early < 0 || early == expected);
    if (early >= 0) return;
    // The same scan state goes on with the full length. If A, ETX, CR is split after two
    // characters, the first search ends at next 1 without a result and this one has to find the
    // end at 1.
    const int32_t later = kaltry::ScanFrameEnd(block.get(), length, resumed);
    REQUIRE("P9", later == end && resumed.next == whole.next && resumed.sum == whole.sum);
}

// The answer to a read of count bits from address.
void CheckBits(const Text& original, int16_t count, int32_t address) {
    Text mine(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text theirs(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    // One word for each started group of 16 bits: 16 bits need 1 word, 17 bits need 2, and a count
    // of zero or below none. The area has exactly that size, so that a write beyond it is seen.
    int32_t capacity = count > 0 ? (count + 15) / 16 : 0;
    Area area(capacity);
    Area expected(capacity);
    int32_t flag = -1;
    int16_t result = kaltry::DecodeBitResponse(mine.get(), area.values.get(), count, address, &flag);
    int32_t referenceFlag = -1;
    bool okFirst = false;
    char* data = ReferenceLocate(theirs.get(), &referenceFlag, true, &okFirst);
    int16_t referenceResult = 0;
    if (referenceFlag == 0) {
        // The reference shifts its text in place before converting, so the text comparison below
        // covers the shift as well as the cuts.
        if (fuzz::ShiftsBits(0, count, address)) ReferenceShift(data);
        referenceResult = ReferenceBits(data, expected.values.get(), capacity);
    }
    REQUIRE("P3", flag == referenceFlag);
    // -1 is a permitted result besides the number of words, but not together with a flag other
    // than 0, as P7 then wants 0.
    REQUIRE("P6", result == -1 || (result >= 0 && result <= capacity));
    if (flag != 0) REQUIRE("P7", result == 0 && area.Untouched());
    REQUIRE("P2", SameText(mine, theirs));
    REQUIRE("P8", result == referenceResult && area.Same(expected));
}

// Calls the conversions directly on the unlocated answer, with a capacity that may be zero or
// negative. The steps share the copy mine, so their order matters: the hex conversion must leave
// it unchanged for the bit conversion, and the shift, which may edit it, comes last.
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

// Ten bytes of parameters come first: mode, split, two of count, four of address and two of
// capacity, low bytes first. The rest is the answer. The checks work on copies, so the same answer
// serves them all.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzz::Input in{bytes, size};
    uint8_t mode = in.Byte();
    // A clear top bit of mode folds the parameters into small ranges, where edge cases come up
    // often; a set one uses nearly the full ranges.
    bool fold = (mode & 0x80) == 0;
    uint8_t split = in.Byte();
    uint16_t count = in.U16();
    uint32_t address = in.U32();
    uint16_t capacity = in.U16();
    // Folded counts run from -4 to 75, so negative, zero and multi-word reads all occur.
    int16_t bitCount = static_cast<int16_t>(fold ? count % 80 - 4 : count);
    // Folded: address 0, 0x10000 (whose field is 0 too), or one below 50.
    int32_t bitAddress = static_cast<int32_t>(address);
    if (fold) {
        const int32_t folded[4] = {0, 0x10000, static_cast<int32_t>(address % 50), static_cast<int32_t>(address % 50)};
        // The low two bits of address choose the entry: 4 gives 0, 5 gives 0x10000, and 7 gives 7
        // % 50 = 7.
        bitAddress = folded[address & 3];
    }
    // Folded capacities run from -2 to 61. Otherwise the 16 bits are read as signed, so 0xFFFF
    // becomes -1.
    int32_t rawCapacity = fold ? capacity % 64 - 2 : static_cast<int16_t>(capacity);
    // Limits the size of the areas. Negative values stay as they are, and each value still fits
    // the int16_t the codec takes.
    if (rawCapacity > 4096) rawCapacity = 4096;

    size_t length = 0;
    const uint8_t* rest = in.Rest(&length);
    std::vector<char> chars;
    // Stopping at the first NUL makes the block end where the text ends. With a NUL inside, a read
    // past the text would still be within the block and go unseen.
    for (size_t i = 0; i < length && i < kAnswerMax && rest[i] != 0; ++i) chars.push_back(static_cast<char>(rest[i]));
    Text answer(chars);

    CheckLocate(answer, false);
    CheckLocate(answer, true);
    CheckWords(answer);
    CheckBits(answer, bitCount, bitAddress);
    CheckRawConversions(answer, rawCapacity);
    // Any bytes, NUL included, for the end search (the answer text stops at
    // the first NUL).
    std::vector<char> raw(rest, rest + (length < kAnswerMax ? length : kAnswerMax));
    // The remainder runs from 0 to one more than the size, so the split may fall at, before or
    // just past the end. The 2 also keeps the divisor above zero for empty input.
    CheckScan(raw, static_cast<int32_t>(split % (raw.size() + 2)));
    CheckScan(chars, static_cast<int32_t>(split % (chars.size() + 2)));
    return 0;
}
