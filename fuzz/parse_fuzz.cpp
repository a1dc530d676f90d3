// Fuzz target of the answer parser: answers of any bytes, with any request
// count, address and data type. Checks invariants P1 to P8 of
// docs/codec-invariants.md, partly against the plain references of
// fuzz/reference.h, and that the wide (SSE2) character passes give what
// their plain forms give (reported as "forms").
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/cpu_features.h"
#include "codec/frame_end.h"
#include "codec/parse.h"
#include "codec/word_groups.h"
#include "fuzz/input.h"
#include "fuzz/invariant.h"
#include "fuzz/reference.h"

namespace {

using fuzz::ReferenceBits;
using fuzz::ReferenceHexToWords;
using fuzz::ReferenceLocate;
using fuzz::ReferenceShift;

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

// The one-pass decode given where the answer ends, for the end the receive
// path's check finds and for any other: the same outcome as the plain one.
void CheckWordsEndingAt(const Text& original, int32_t end) {
    Text mine(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text theirs(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Area area(kaltry::kWordAreaValues);
    Area expected(kaltry::kWordAreaValues);
    int32_t flag = -1;
    int32_t plainFlag = -1;
    int16_t n = kaltry::DecodeWordResponseEndingAt(mine.get(), static_cast<int32_t>(mine.length), end,
                                                   area.values.get(), &flag);
    int16_t plainN = kaltry::DecodeWordResponse(theirs.get(), expected.values.get(), &plainFlag);
    REQUIRE("P3", flag == plainFlag);
    REQUIRE("P8", n == plainN && area.Same(expected));
    REQUIRE("P2", SameText(mine, theirs));
}

// The one-pass reading of an answer given where it ends (a write's
// acknowledgement), for the end the check finds and for any other: the
// layout and the cuts of the plain one.
void CheckLocateEndingAt(const Text& original, int32_t end, kaltry::DataText kind) {
    Text mine(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text theirs(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    kaltry::AnswerLayout fast = kaltry::LocateAnswerEndingAt(mine.get(), static_cast<int32_t>(mine.length), end, kind);
    kaltry::AnswerLayout plain = kaltry::LocateAnswer(theirs.get(), kind);
    RequireInside(mine, fast.data);
    REQUIRE("P3", fast.mark == plain.mark && fast.code == plain.code);
    REQUIRE("P4", fast.data - mine.get() == plain.data - theirs.get() && fast.length == plain.length);
    REQUIRE("P2", SameText(mine, theirs));
}

// The end search in both forms over the answer's characters (without its
// NUL, in a block of exactly their number), from the start and from
// `from`: the same end and the same scan.
void CheckScanForms(const std::vector<char>& chars, int32_t from) {
    std::unique_ptr<char[]> block(new char[chars.size() > 0 ? chars.size() : 1]);
    if (!chars.empty()) std::memcpy(block.get(), chars.data(), chars.size());
    const int32_t length = static_cast<int32_t>(chars.size());
    for (int32_t start : {0, from}) {
        uint32_t before = 0;
        for (int32_t i = 0; i < start && i < length; ++i) before += static_cast<uint8_t>(chars[static_cast<size_t>(i)]);
        kaltry::FrameScan plain{start, before};
        kaltry::FrameScan wide{start, before};
        int32_t plainEnd = kaltry::ScanFrameEndPlain(block.get(), length, plain);
        int32_t wideEnd = kaltry::ScanFrameEndWide(block.get(), length, wide);
        REQUIRE("forms", wideEnd == plainEnd && wide.next == plain.next && wide.sum == plain.sum);
        // The search of a new collection, handed a stale scan, is the one
        // from the start.
        if (start != 0) continue;
        kaltry::FrameScan fresh{from, before + 1};
        int32_t freshEnd = kaltry::ScanFrameEndFromStartWide(block.get(), length, fresh);
        REQUIRE("forms", freshEnd == plainEnd && fresh.next == plain.next && fresh.sum == plain.sum);
    }
}

// The groups of four digits in both forms, from `skip` characters into the
// answer for as many whole groups as fit before its last character (the
// one after the groups): the same result and the same bytes stored.
void CheckGroupForms(const Text& original, size_t skip) {
    if (original.length == 0) return;
    size_t room = original.length - 1;
    if (skip > room) skip = room;
    size_t groups = (room - skip) / 4;
    if (groups > static_cast<size_t>(kaltry::kWordAreaValues)) groups = static_cast<size_t>(kaltry::kWordAreaValues);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(original.chars.get()) + skip;
    Area plain(kaltry::kWordAreaValues);
    Area wide(kaltry::kWordAreaValues);
    bool plainResult =
        kaltry::StoreWordGroupsPlain(at, at + 4 * groups, reinterpret_cast<uint8_t*>(plain.values.get()));
    bool wideResult = kaltry::StoreWordGroupsWide(at, at + 4 * groups, reinterpret_cast<uint8_t*>(wide.values.get()));
    REQUIRE("forms", wideResult == plainResult && wide.Same(plain));
}

// The marker search in both forms: the same place and the same marker.
void CheckMarkerForms(const Text& original) {
    Text plainText(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text wideText(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    kaltry::AnswerMark plainMark = kaltry::AnswerMark::kNone;
    kaltry::AnswerMark wideMark = kaltry::AnswerMark::kOk;
    char* plain = kaltry::AfterMarker(plainText.get(), &plainMark);
    char* wide = kaltry::AfterMarkerWide(wideText.get(), static_cast<int32_t>(original.length), &wideMark);
    REQUIRE("forms", wide - wideText.get() == plain - plainText.get() && wideMark == plainMark);
}

// The one-pass decode with the wide forms allowed and with the plain forms
// only: the same result, flag, values and cuts.
void CheckDecodeForms(const Text& original, int32_t end) {
    Text wideText(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Text plainText(std::vector<char>(original.chars.get(), original.chars.get() + original.length));
    Area wide(kaltry::kWordAreaValues);
    Area plain(kaltry::kWordAreaValues);
    int32_t wideFlag = -1;
    int32_t plainFlag = -1;
    const int32_t length = static_cast<int32_t>(original.length);
    int16_t wideN = kaltry::DecodeWordResponseEndingAt(wideText.get(), length, end, wide.values.get(), &wideFlag);
    kaltry::ForcePlainCharacterRoutines(true);
    int16_t plainN = kaltry::DecodeWordResponseEndingAt(plainText.get(), length, end, plain.values.get(), &plainFlag);
    kaltry::ForcePlainCharacterRoutines(false);
    REQUIRE("forms", wideN == plainN && wideFlag == plainFlag && wide.Same(plain) && SameText(wideText, plainText));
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
        if (fuzz::ShiftsBits(request.dataType, request.count, request.address)) ReferenceShift(data);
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
    int32_t textLength = static_cast<int32_t>(answer.length);
    CheckWordsEndingAt(answer, kaltry::FindFrameEnd(answer.get(), 0, textLength));
    CheckWordsEndingAt(answer, static_cast<int32_t>(address % (static_cast<uint32_t>(textLength) + 8)) - 4);
    CheckLocateEndingAt(answer, kaltry::FindFrameEnd(answer.get(), 0, textLength), kaltry::DataText::kHex);
    CheckLocateEndingAt(answer, static_cast<int32_t>(address % (static_cast<uint32_t>(textLength) + 8)) - 4,
                        fold ? kaltry::DataText::kWhole : kaltry::DataText::kHex);
    CheckBits(answer, request);
    CheckRawConversions(answer, rawCapacity);
    if (kaltry::HasSse2()) {
        // Any bytes, NUL included, for the end search (the answer text stops
        // at the first NUL).
        std::vector<char> raw(rest, rest + (length < kAnswerMax ? length : kAnswerMax));
        CheckScanForms(raw, static_cast<int32_t>(count % (raw.size() + 2)));
        CheckScanForms(chars, static_cast<int32_t>(count % (chars.size() + 2)));
        CheckGroupForms(answer, dataType % 8);
        CheckMarkerForms(answer);
        CheckDecodeForms(answer, kaltry::FindFrameEnd(answer.get(), 0, textLength));
    }
    return 0;
}
