// The answer parser: the known answers, the outcome table by length, the
// markers, the cuts, the bit texts and the shift at address 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/frame_end.h"
#include "codec/parse.h"
#include "tests/codec/frames.h"

namespace {

using codec_test::Frame;
using codec_test::FrameWithSum;

// Both bytes are 0xA5, so a check can look at whole values or at single bytes and still recognise
// a place that was not written.
constexpr uint16_t kUntouched = 0xA5A5;

// An answer as the receive path hands it over: NUL-terminated, writable.
struct Answer {
    // Copying from begin to end keeps a NUL inside the text. The terminator counts in
    // chars.size(), so a pointer to an empty data text still lies within the bounds that the
    // Locate tests check.
    explicit Answer(const std::string& text) : chars(text.begin(), text.end()) { chars.push_back('\0'); }
    char* text() { return chars.data(); }
    std::vector<char> chars;
};

// A destination filled with the marker value. The four values past the decoder's capacity are
// guards: a write that runs over lands in them, where UntouchedFrom finds it, instead of in other
// memory.
struct Values {
    Values() {
        for (uint16_t& v : area) v = kUntouched;
    }
    uint16_t area[kaltry::kWordAreaValues + 4];
    std::vector<uint16_t> First(int n) const { return std::vector<uint16_t>(area, area + n); }
    // Checks from value n to the end of the guards. A decoder that happened to write 0xA5A5 would
    // go unnoticed, so the expected values of the tests stay clear of it.
    bool UntouchedFrom(int n) const {
        for (size_t i = static_cast<size_t>(n); i < sizeof area / sizeof area[0]; ++i) {
            if (area[i] != kUntouched) return false;
        }
        return true;
    }
};

// A read of count bits from address.
struct BitRequest {
    // 32 bits wide, so that a case can give address 0x10000, whose low 16 bits are 0.
    int32_t address;
    int16_t count;
};

BitRequest BitRead(int32_t address, int16_t count) { return BitRequest{address, count}; }

// The result is the number of whole values decoded; values lists what must stand at the start of
// the area.
struct WordCase {
    const char* name;
    std::string answer;
    int16_t result;
    int32_t errorFlag;
    std::vector<uint16_t> values;
};

// The two characters before ETX CR are the checksum and do not count as data: "1234ABCD" followed
// by "30" gives two values, not two and a half. Conversion ends at the first character that is not
// hexadecimal, and what came before it is kept.
TEST(DecodeWordResponse, KnownAnswers) {
    const WordCase cases[] = {
        {"word read of 2", Frame("0101OK1234ABCD", "30"), 2, 0, {0x1234, 0xABCD}},
        {"grouped read of 3", Frame("0101OK00070008FFFF", "03"), 3, 0, {0x0007, 0x0008, 0xFFFF}},
        {"lower-case digits", Frame("0101OKabcd", "E6"), 1, 0, {0xABCD}},
        {"non-hexadecimal tail", Frame("0101OK1234XY", "D7"), 1, 0, {0x1234}},
        {"a G cuts the text", FrameWithSum("0101OK1234G1"), 1, 0, {0x1234}},
        {"write acknowledgement: empty data text", Frame("0101OK", "5C"), 0, 0, {}},
        {"error answer", Frame("0101ER02", "BB"), 0, 1, {}},
        {"no marker at all", FrameWithSum("0101XX1234"), 0, 1, {}},
        {"ER before OK: the first decides", FrameWithSum("ER01OK1234"), 0, 1, {}},
        {"OK before ER", FrameWithSum("0101OKR1ER"), 0, 0, {}},
        {"no hexadecimal digit at the start", FrameWithSum("0101OKX1234"), 0, 0, {}},
        {"ETX CR at the marker", std::string("\x02") + "0101OK\x03\r", 0, 0, {}},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer(c.answer);
        Values values;
        // Starts at a value that is neither outcome, so a decoder that forgets to set the flag
        // fails the check for 0 as well as the one for 1.
        int32_t errorFlag = -1;
        EXPECT_EQ(kaltry::DecodeWordResponse(answer.text(), values.area, &errorFlag), c.result);
        EXPECT_EQ(errorFlag, c.errorFlag);
        EXPECT_EQ(values.First(static_cast<int>(c.values.size())), c.values);
        // Comparing an empty list of values proves nothing, so the cases without a result check
        // here that the whole area kept its fill.
        if (c.result == 0) {
            EXPECT_TRUE(values.UntouchedFrom(0));
        }
    }
}

// Looks at the bytes as they lie in memory: the digits 1234 become 34 12, while the values
// themselves keep the order of the answer.
TEST(DecodeWordResponse, ValuesAreLowByteFirstInTheArea) {
    Answer answer(Frame("0101OK1234ABCD", "30"));
    Values values;
    int32_t errorFlag = 0;
    ASSERT_EQ(kaltry::DecodeWordResponse(answer.text(), values.area, &errorFlag), 2);
    const uint8_t expected[] = {0x34, 0x12, 0xCD, 0xAB};
    EXPECT_EQ(std::memcmp(values.area, expected, sizeof expected), 0);
    EXPECT_TRUE(values.UntouchedFrom(2));
}

struct LengthCase {
    const char* text;
    int16_t result;
    std::vector<uint8_t> bytes;  // the area from byte 0, as written
};

// Digits are grouped in fours from the right, and an odd count acts as if a 0 stood in front.
// "12345" is 01 23 45: the word 2345 is stored first as 45 23, then the leftover leading byte 01
// follows it. That byte is written but not counted, so the result is 1. With "1234567" the added 0
// completes a second word, and the result is 2.
TEST(HexToWords, OutcomeByLength) {
    const LengthCase cases[] = {
        {"", 0, {}},
        {"1", 0, {0x01}},
        {"12", 0, {0x12}},
        {"123", 1, {0x23, 0x01}},
        {"0123", 1, {0x23, 0x01}},
        {"12345", 1, {0x45, 0x23, 0x01}},
        {"123456", 1, {0x56, 0x34, 0x12}},
        {"1234567", 2, {0x23, 0x01, 0x67, 0x45}},
        {"12345678", 2, {0x34, 0x12, 0x78, 0x56}},
        {"123456789", 2, {0x45, 0x23, 0x89, 0x67, 0x01}},
        {"fFaA", 1, {0xAA, 0xFF}},
        {"1x2y", 1, {0x20, 0x10}},  // other characters count as 0
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        Values values;
        EXPECT_EQ(kaltry::HexToWords(text.data(), values.area, kaltry::kWordAreaValues), c.result);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values.area);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.bytes.size()), c.bytes);
        // The byte after the expected ones must still be half of the fill value. This also covers
        // the cases with an odd number of bytes, which a check by whole values could not.
        EXPECT_EQ(bytes[c.bytes.size()], 0xA5) << "one byte too many written";
    }
}

// Every character but NUL, four times over: a digit of either case reads
// as its value, anything else as 0.
TEST(HexToWords, EveryCharacterReadsAsItsDigitOrZero) {
    const std::string digits = "0123456789abcdef";
    // Starts at 1 because a NUL would end the text. From 128 on, the character is negative where
    // char is signed, which would show up a digit lookup that indexes with it directly.
    for (int c = 1; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        // The digit list is lower case, so A to F are folded first. For 'B' the place found is 11,
        // and 0x1111 * 11 is 0xBBBB, the same digit four times.
        const size_t lower = digits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
        const uint16_t expected = lower == std::string::npos ? 0 : static_cast<uint16_t>(0x1111 * lower);
        const std::string text(4, ch);
        Values values;
        ASSERT_EQ(kaltry::HexToWords(text.c_str(), values.area, kaltry::kWordAreaValues), 1) << c;
        EXPECT_EQ(values.area[0], expected) << "character " << c;
    }
}

TEST(HexToWords, NeverWritesPastItsCapacity) {
    Values values;
    std::string text(4 * 3 + 1, '7');  // 13 digits need 7 bytes
    // Three values are 6 bytes, one too few for the 7 needed. The text is refused as a whole: the
    // result is 0 and not even the part that fits is written.
    EXPECT_EQ(kaltry::HexToWords(text.c_str(), values.area, 3), 0);
    EXPECT_TRUE(values.UntouchedFrom(0));
    EXPECT_EQ(kaltry::HexToWords(text.c_str(), values.area, 4), 3);
    EXPECT_EQ(values.First(3), (std::vector<uint16_t>{0x7777, 0x7777, 0x7777}));
    // The thirteenth digit is the leftover leading 7. It fills the low byte of the fourth value,
    // and the high byte keeps its fill.
    EXPECT_EQ(values.area[3], 0xA507);
    EXPECT_EQ(kaltry::HexToWords(text.c_str(), values.area, -1), 0);

    // The whole word area takes 1200 digits; one more pair is refused.
    std::string full(1200, 'F');
    Values more;
    // 1200 digits are 600 bytes, or 300 values. The check from value 300 on looks at the guards
    // alone, as the area before them is full.
    EXPECT_EQ(kaltry::HexToWords(full.c_str(), more.area, kaltry::kWordAreaValues), 300);
    EXPECT_TRUE(more.UntouchedFrom(300));
    // An odd digit still takes a byte of its own: 1201 digits need 601 bytes, one more than the
    // 300 values hold.
    std::string over(1201, 'F');
    EXPECT_EQ(kaltry::HexToWords(over.c_str(), more.area, kaltry::kWordAreaValues), 0);
}

// A result of -1 means that the conversion ended inside a value; the values list still holds that
// partial value, as it is written all the same.
struct BitCase {
    const char* name;
    std::string answer;
    BitRequest request;
    int16_t result;
    std::vector<uint16_t> values;
};

// The first character is the lowest bit: "1011" sets bits 0, 2 and 3, which is 1 + 4 + 8 = 0x000D.
// At address 0 the text is first moved one place towards its start, so the same answer reads
// "0110" and gives 0x0006. The case at 65536 is shifted too: "11" becomes "10" and gives 1, where
// the unshifted text would give 3.
TEST(DecodeBitResponse, KnownAnswersAndBitTextLengths) {
    const std::string sixteen = "1011000000000000";
    const BitCase cases[] = {
        {"16 bits at address 5", Frame("0101OK1011000000000000", "5F"), BitRead(5, 16), 1, {0x000D}},
        {"32 bits", Frame("0101OK10110000000000001000000000000000", "60"), BitRead(5, 32), 2, {0x000D, 0x0001}},
        {"5 bits stop inside the value", Frame("0101OK10110", "4F"), BitRead(5, 5), -1, {0x000D}},
        {"16 bits at address 0 are shifted", Frame("0101OK1011000000000000", "5F"), BitRead(0, 16), 1, {0x0006}},
        {"15 characters", FrameWithSum("0101OK111111111111111"), BitRead(1, 15), -1, {0x7FFF}},
        {"16 characters", FrameWithSum("0101OK1111111111111111"), BitRead(1, 16), 1, {0xFFFF}},
        {"17 characters", FrameWithSum("0101OK11111111111111111"), BitRead(1, 17), -1, {0xFFFF, 0x0001}},
        {"a 2 stops the conversion", FrameWithSum("0101OK1121111111111111"), BitRead(1, 16), -1, {0x0003}},
        {"count 1 at address 0: no shift", FrameWithSum("0101OK1"), BitRead(0, 1), -1, {0x0001}},
        {"count 2 at address 0: 10 becomes 00", FrameWithSum("0101OK10"), BitRead(0, 2), -1, {0x0000}},
        {"address 65536 was sent as 0001 too", FrameWithSum("0101OK11"), BitRead(0x10000, 2), -1, {0x0001}},
        {"error answer", Frame("0101ER02", "BB"), BitRead(1, 16), 0, {}},
        {"empty data text", Frame("0101OK", "5C"), BitRead(1, 16), 0, {}},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer(c.answer);
        Values values;
        int32_t errorFlag = -1;
        EXPECT_EQ(kaltry::DecodeBitResponse(answer.text(), values.area, c.request.count, c.request.address, &errorFlag),
                  c.result);
        EXPECT_EQ(values.First(static_cast<int>(c.values.size())), c.values);
        // Starts right after the expected values, so a value too many is caught, and for an error
        // or an empty text any write at all.
        EXPECT_TRUE(values.UntouchedFrom(static_cast<int>(c.values.size())));
    }
}

// A bit answer longer than the request asked for: only the
// ceil(count / 16) values that the request's data holds are written.
TEST(DecodeBitResponse, LongerAnswerThanAskedWritesNothingBeyondTheRequest) {
    struct Case {
        int16_t count;
        int textLength;
        int16_t result;
        int written;
    };
    // Count 5 needs one value, although 40 characters would fill two and start a third; count 17
    // needs two. The result is positive even for counts that are no multiple of 16, because the
    // text fills the permitted values completely. A count of 0 or below permits none.
    const Case cases[] = {{5, 40, 1, 1}, {16, 17, 1, 1}, {17, 64, 2, 2}, {0, 16, 0, 0}, {-4, 16, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Answer answer(FrameWithSum("0101OK" + std::string(static_cast<size_t>(c.textLength), '1')));
        Values values;
        int32_t errorFlag = 0;
        // Address 3 keeps the shift for address 0 out of this test, so the text of ones must give
        // 0xFFFF in each permitted value.
        EXPECT_EQ(kaltry::DecodeBitResponse(answer.text(), values.area, c.count, 3, &errorFlag), c.result);
        for (int i = 0; i < c.written; ++i) EXPECT_EQ(values.area[i], 0xFFFF);
        EXPECT_TRUE(values.UntouchedFrom(c.written));
    }
    Answer answer(FrameWithSum("0101OK1111"));
    int32_t errorFlag = 0;
    // Four bits with a usable area would end inside a value and give -1. The 0 expected here shows
    // that a null area is turned away before any conversion.
    EXPECT_EQ(kaltry::DecodeBitResponse(answer.text(), nullptr, 4, 3, &errorFlag), 0);
}

// Here written is an upper limit: values from that place on must be untouched, while those before
// it are not looked at. Seventeen ones with room for one value give 1 and not -1, since the
// conversion ends when the room is used up, before the last character is met.
TEST(BitTextToWords, CapacityBoundsWhatIsWritten) {
    struct Case {
        const char* text;
        int16_t capacity;
        int16_t result;
        int written;
    };
    const Case cases[] = {
        {"1", 0, 0, 0},  {"1", -1, 0, 0}, {"11111111111111111", 1, 1, 1}, {"", 3, 0, 0},
        {"1111111111111111", 2, 1, 1},  {"0000000000000000x", 2, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Values values;
        EXPECT_EQ(kaltry::BitTextToWords(c.text, values.area, c.capacity), c.result);
        EXPECT_TRUE(values.UntouchedFrom(c.written));
    }
}

// Each character takes the value of the one after it and the last becomes '0', so the length stays
// the same: "1011" turns into "0110". A single character has no successor and is left as it is.
TEST(ShiftBitText, MovesTowardsTheStart) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {{"", ""}, {"1", "1"}, {"10", "00"}, {"1011", "0110"}, {"0111", "1110"}};
    for (const Case& c : cases) {
        // The shift works in place, so the literal is copied with its terminator into memory that
        // may be written.
        std::vector<char> text(c.before, c.before + std::strlen(c.before) + 1);
        kaltry::ShiftBitText(text.data());
        EXPECT_STREQ(text.data(), c.after);
    }
}

// The info flag chooses LocateInfoText, which keeps punctuation and spaces; otherwise
// LocateResponseData is called, which cuts at the first character that is not hexadecimal.
struct LocateCase {
    const char* name;
    std::string answer;
    bool info;
    std::string data;
    int32_t errorFlag;
};

// With ETX CR present, the two checksum characters before it are dropped, then the text is cut by
// its kind and, after "ER", to four characters. Where just one character lies between the marker
// and ETX CR, the data is empty and does not reach back into the marker. Without ETX CR no cut is
// made, so "12XY34" stays whole. The literals are split after \x03 because a following digit would
// be read as part of the escape.
TEST(Locate, MarkersAndCuts) {
    const LocateCase cases[] = {
        {"write acknowledgement", Frame("0101OK", "5C"), false, "", 0},
        {"error answer", Frame("0101ER02", "BB"), false, "02", 1},
        {"error code cut to four characters", FrameWithSum("0101ER123456"), false, "1234", 1},
        {"error code cut at non-hex first", FrameWithSum("0101ER1Z3456"), false, "1", 1},
        {"ER at the start wins over a later OK", FrameWithSum("ER01OK12"), false, "01", 1},
        {"OK before ER", FrameWithSum("0101OKAB12-ER"), false, "AB12", 0},
        {"no marker", FrameWithSum("0101XY12"), false, "", 1},
        {"no ETX CR: the rest, unchanged", std::string("\x02") + "0101OK12XY34", false, "12XY34", 0},
        {"ETX without CR is not the end", std::string("\x02") + "0101OK12\x03" "4", false, "12\x03" "4", 0},
        {"the first ETX CR ends the answer", FrameWithSum("0101OKABCD") + FrameWithSum("OKEF"), false, "ABCD", 0},
        {"one character before ETX CR", std::string("\x02") + "0101OK1\x03\r", false, "", 0},
        {"information text", Frame("0101OKABC-123 V2", "8D"), true, "ABC-123 V2", 0},
        {"information text after ER, cut to four", FrameWithSum("0101ERAB-CDEF"), true, "AB-C", 1},
        {"information answer without text", Frame("0101OK", "5C"), true, "", 0},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer(c.answer);
        int32_t errorFlag = -1;
        char* data = c.info ? kaltry::LocateInfoText(answer.text(), &errorFlag)
                            : kaltry::LocateResponseData(answer.text(), &errorFlag);
        // Even without a marker the pointer must lie inside the answer. This is asserted before
        // the text is read through it, so a wrong pointer ends the test first.
        ASSERT_GE(data, answer.text());
        ASSERT_LT(data, answer.text() + answer.chars.size());
        EXPECT_EQ(std::string(data), c.data);
        EXPECT_EQ(errorFlag, c.errorFlag);
    }
}

// One reading of an answer gives the marker, the data text with its length,
// and after "ER" the controller's code: what the write acknowledgement and
// the decoders use.
struct LayoutCase {
    const char* name;
    std::string answer;
    kaltry::DataText kind;
    kaltry::AnswerMark mark;
    std::string data;
    int32_t code;
};

TEST(Locate, OneReadingOfTheAnswer) {
    using kaltry::AnswerMark;
    using kaltry::DataText;
    // The code comes from at most two leading hexadecimal digits, although the data may hold four:
    // "1F34" gives 0x1F, a lone "A" gives 10 and "ZZ" gives 0. The text with a NUL inside needs
    // its length of 14 spelled out, as construction from a plain literal would stop there; the
    // literal is split so that \0 and the 34 after it do not merge into one octal escape.
    const LayoutCase cases[] = {
        {"OK with data", Frame("0101OK1234ABCD", "30"), DataText::kHex, AnswerMark::kOk, "1234ABCD", 0},
        {"OK without data", Frame("0101OK", "5C"), DataText::kHex, AnswerMark::kOk, "", 0},
        {"ER and two digits", Frame("0101ER02", "BB"), DataText::kHex, AnswerMark::kError, "02", 2},
        {"ER and one digit", FrameWithSum("0101ERA"), DataText::kHex, AnswerMark::kError, "A", 10},
        {"ER and a longer code: two digits count", FrameWithSum("0101ER1F3456"), DataText::kHex, AnswerMark::kError,
         "1F34", 0x1F},
        {"ER without digits", FrameWithSum("0101ERZZ"), DataText::kHex, AnswerMark::kError, "", 0},
        {"ER without ETX CR: the code from the rest", std::string("\x02") + "0101ER0C", DataText::kHex,
         AnswerMark::kError, "0C", 12},
        {"neither marker", FrameWithSum("0101XY12"), DataText::kHex, AnswerMark::kNone, "", 0},
        {"ER first wins", FrameWithSum("ER01OK12"), DataText::kHex, AnswerMark::kError, "01", 1},
        {"no ETX CR: the rest, unchanged", std::string("\x02") + "0101OK12XY34", DataText::kHex, AnswerMark::kOk,
         "12XY34", 0},
        {"a NUL ends the text before ETX CR",
         std::string("\x02"
                     "0101OK12\0"
                     "34\x03\r",
                     14),
         DataText::kHex, AnswerMark::kOk, "12", 0},
        {"information text keeps punctuation", Frame("0101OKABC-123 V2", "8D"), DataText::kWhole, AnswerMark::kOk,
         "ABC-123 V2", 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer(c.answer);
        kaltry::AnswerLayout layout = kaltry::LocateAnswer(answer.text(), c.kind);
        EXPECT_EQ(layout.mark, c.mark);
        ASSERT_GE(layout.data, answer.text());
        ASSERT_LT(layout.data, answer.text() + answer.chars.size());
        EXPECT_EQ(std::string(layout.data), c.data);
        // The length must agree with the terminator in the text, so a caller may rely on either.
        EXPECT_EQ(layout.length, static_cast<int32_t>(c.data.size()));
        EXPECT_EQ(layout.code, c.code);
    }
}

// The end of the first length characters of text, searched from `from`.
int32_t EndFrom(const char* text, int32_t from, int32_t length) {
    kaltry::FrameScan scan{from, 0};
    return kaltry::ScanFrameEnd(text, length, scan);
}

// The end of a frame or an answer against a plain search, for ETX and CR at
// every pair of places in texts of up to 19 characters, from every start,
// with other ETX and NUL characters about.
TEST(FrameEnd, FirstEtxCrAmongTheCharactersGiven) {
    // The reference demands that CR lies within the length too: an ETX as the last character given
    // is not yet an end.
    auto plain = [](const std::string& text, int32_t from, int32_t length) {
        for (int32_t i = from; i + 1 < length; ++i) {
            if (text[i] == '\x03' && text[i + 1] == '\r') return i;
        }
        return -1;
    };
    // A plain letter, a NUL, which must not stop the search, and ETX itself, which makes nearly
    // every place a false start.
    const char fillers[] = {'A', '\0', '\x03'};
    int checked = 0;
    for (char filler : fillers) {
        for (int32_t length = 0; length < 20; ++length) {
            for (int32_t etx = 0; etx <= length; ++etx) {
                for (int32_t cr = 0; cr <= length; ++cr) {
                    // The four spare characters let ETX or CR stand just past the length given.
                    // With ETX at length - 1 and CR at length, a search that reads one character
                    // too far would report an end.
                    std::string text(static_cast<size_t>(length) + 4, filler);
                    text[static_cast<size_t>(etx)] = '\x03';
                    // Where both places coincide the ETX stays and the text has no CR, which gives
                    // cases without any end.
                    if (cr != etx) text[static_cast<size_t>(cr)] = '\r';
                    for (int32_t from = 0; from <= length; ++from) {
                        ASSERT_EQ(EndFrom(text.data(), from, length), plain(text, from, length))
                            << "length " << length << ", ETX at " << etx << ", CR at " << cr << ", from " << from
                            << ", filler " << static_cast<int>(filler);
                        ++checked;
                    }
                }
            }
        }
    }
    // Guards against loops that run empty and so pass without a single comparison.
    EXPECT_GT(checked, 1000);
    // A negative start searches from the first character.
    std::string answer = Frame("0101OK", "5C");
    // STX is at 0, the six characters of "0101OK" at 1 to 6 and the checksum at 7 and 8, so ETX is
    // at 9.
    EXPECT_EQ(EndFrom(answer.data(), -5, static_cast<int32_t>(answer.size())), 9);
}

// The same search adding up what it passes: one pass over a whole answer,
// and a search resumed as the text grows piece by piece, give the same end
// and the plain byte sum of every character before it.
TEST(FrameEnd, ScanAddsUpWhatLiesBeforeTheEnd) {
    std::string answer = Frame("0101OK", "5C");
    // Runs of 0xFF and 0xFE show whether bytes are added as unsigned and whether the sum has room:
    // 300 times 255 is 76500, more than 16 bits hold. The Bs after an end must not be added, and
    // the text of 599 characters with a closing ETX has no end at all.
    std::string texts[] = {
        answer,
        std::string("\x03\x03") + std::string(300, '\xFF') + "\x03\r",
        std::string(7, '\x03') + "A\x03\r" + std::string(5, 'B'),
        std::string(599, '\xFE') + "\x03",
        Frame("0101OK" + std::string(280, 'F'), "00"),
    };
    for (const std::string& text : texts) {
        int32_t length = static_cast<int32_t>(text.size());
        auto plainSum = [&text](int32_t count) {
            uint32_t sum = 0;
            for (int32_t i = 0; i < count; ++i) sum += static_cast<uint8_t>(text[static_cast<size_t>(i)]);
            return sum;
        };
        kaltry::FrameScan whole{0, 0};
        int32_t end = kaltry::ScanFrameEnd(text.data(), length, whole);
        EXPECT_EQ(end, EndFrom(text.data(), 0, length));
        // Sum and next belong together: wherever the search stopped, the sum covers exactly the
        // characters before next. A resumed search depends on this to add none twice and miss
        // none.
        EXPECT_EQ(whole.sum, plainSum(whole.next));
        if (end >= 0) {
            EXPECT_EQ(whole.next, end);
        }
        for (int32_t piece = 1; piece <= 9; ++piece) {
            SCOPED_TRACE(piece);
            // Kept across the calls below, so that each one goes on from where the last stopped.
            // With pieces of 1 the first text shows its ETX when 10 characters are there, without
            // an end; the eleventh brings the CR, and the end is 9.
            kaltry::FrameScan grown{0, 0};
            int32_t found = -1;
            for (int32_t collected = piece; found < 0; collected += piece) {
                // The last piece is clamped to the text's length, so the search does not read past
                // it when the length is no multiple of the piece.
                int32_t now = collected < length ? collected : length;
                found = kaltry::ScanFrameEnd(text.data(), now, grown);
                EXPECT_LE(grown.next, now);
                EXPECT_EQ(grown.sum, plainSum(grown.next));
                // Ends the loop for a text without an end, where found stays -1.
                if (now == length) break;
            }
            EXPECT_EQ(found, end);
            // Without an end, where the search stopped depends on how the
            // text grew; with one, it is the end.
            if (end >= 0) {
                EXPECT_EQ(grown.next, whole.next);
                EXPECT_EQ(grown.sum, whole.sum);
            }
        }
    }
}

}  // namespace
