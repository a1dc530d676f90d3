// The pure encoder: the single-request and information frames byte for
// byte, the field rules, and requests that no frame can carry. The grouped
// frame, which the engine composes from its queue, is tested in
// tests/link/grouped_frame_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/encode.h"
#include "codec/frame_sum.h"
#include "host/status.h"
#include "tests/codec/frames.h"
#include "tests/codec/generated.h"

namespace {

using codec_test::Fields;
using codec_test::Frame;
using codec_test::FrameWithSum;
using codec_test::Written;
using kaltry::FrameFields;
using kaltry::FrameWriter;

const uint16_t kWords1234Minus1[] = {0x1234, 0xFFFF};
// Binary 0000 1101: five bits of it, lowest first, go out as 10110.
const uint8_t kBits0D[] = {0x0D};

// Encodes into a fresh writer and returns the frame, or an empty string when the encoder refuses,
// so a comparison with "" is a test for refusal. Callers that also need the reason pass status.
std::string Single(const FrameFields& fields, int16_t* status = nullptr) {
    FrameWriter writer;
    kaltry::WriterReset(writer);
    int16_t result = kaltry::EncodeSingleFrame(fields, writer);
    if (status != nullptr) *status = result;
    return result == kaltry::kStatusOk ? Written(writer) : std::string();
}

struct SingleCase {
    const char* name;
    FrameFields fields;
    std::string frame;
    // Counted apart from the expected text, as a second check on it: a body of 16 characters, the
    // STX before it and a trailer of four make 21.
    int length;
};

// The fields are station, kind, data type, address, count and data. Kind 4 reads and 5 writes;
// type 0 is bits (letter I) and 1 is words (letter D). The checksum is the low byte of the body's
// character sum: "01010WRDD0100,02" adds up to 0x372, so its digits are 72.
TEST(SingleFrame, KnownFramesByteForByte) {
    const SingleCase cases[] = {
        {"word read of 2 at 100", Fields(1, 4, 1, 100, 2), Frame("01010WRDD0100,02", "72"), 21},
        {"bit read of 16 at 0 goes out at 0001", Fields(1, 4, 0, 0, 16, nullptr, 1), Frame("01010BRDI0001,016", "97"),
         22},
        {"bit read of 1 at 0 stays 0000", Fields(1, 4, 0, 0, 1, nullptr, 1), Frame("01010BRDI0000,001", "90"), 22},
        {"word write at station 2", Fields(2, 5, 1, 200, 2, kWords1234Minus1), Frame("02010WWRD0200,02,1234FFFF", "95"),
         30},
        {"bit write of 5 at 10", Fields(1, 5, 0, 10, 5, kBits0D, 1), Frame("01010BWRI0010,005,10110", "C7"), 28},
        {"unit probe after preparation", Fields(5, 3, 1, 3, 1), Frame("05010WRDD0003,01", "77"), 21},
        {"unit check after preparation", Fields(5, 17, 1, 3, 1), Frame("05010WRDD0003,01", "77"), 21},
        {"station 10 is lower-case 0a", Fields(10, 4, 1, 0, 1), Frame("0a010WRDD0000,01", "A0"), 21},
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string frame = Single(c.fields);
        EXPECT_EQ(frame, c.frame);
        EXPECT_EQ(static_cast<int>(frame.size()), c.length);
    }
}

TEST(InfoFrame, KnownFrame) {
    FrameWriter writer;
    kaltry::WriterReset(writer);
    ASSERT_EQ(kaltry::EncodeInfoFrame(1, writer), kaltry::kStatusOk);
    EXPECT_EQ(Written(writer), Frame("01010INF6", "05"));
    // STX, nine characters from 01010INF6 and the trailer of four.
    EXPECT_EQ(writer.length, 14);
}

// A negative value goes out in two's complement, -2 as FFFE, and a small one keeps its leading
// zeros, 0x00FF as 00FF. The field is four digits wide in either case.
TEST(SingleFrame, WordWriteValuesAreSixteenBitUpperCase) {
    struct Case {
        uint16_t value;
        const char* digits;
    };
    const Case cases[] = {{static_cast<uint16_t>(-1), "FFFF"},
                          {static_cast<uint16_t>(-2), "FFFE"},
                          {0x00FF, "00FF"},
                          {0xABCD, "ABCD"},
                          {0, "0000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        uint16_t data[] = {c.value};
        EXPECT_EQ(Single(Fields(1, 5, 1, 7, 1, data)), FrameWithSum(std::string("01010WWRD0007,01,") + c.digits));
    }
}

TEST(SingleFrame, WordWriteDataNeedNotBeAligned) {
    // The array starts on an even address, so bytes + 1 is certain to be odd. The words are taken
    // low byte first: 34 12 is sent as 1234 and FF 00 as 00FF.
    alignas(2) uint8_t bytes[5] = {0, 0x34, 0x12, 0xFF, 0x00};
    EXPECT_EQ(Single(Fields(1, 5, 1, 7, 2, bytes + 1)), FrameWithSum("01010WWRD0007,02,123400FF"));
}

TEST(SingleFrame, BitAddressRule) {
    struct Case {
        int8_t kind;
        int8_t dataType;
        int32_t address;
        int16_t count;
        const char* field;
    };
    const uint8_t bits[] = {0x03, 0x00};
    // Address 0 becomes 0001 for bit requests of 2 or more; a count of 0 or 1 keeps 0000, and so
    // does a word request. The address is cut to its low 16 bits first, so 0x10000 counts as 0 and
    // is moved to 0001 as well.
    const Case cases[] = {
        {4, 0, 0, 1, "I0000,001"},    {4, 0, 0, 2, "I0001,002"},       {4, 0, 0, 0, "I0000,000"},
        {4, 0, 5, 16, "I0005,016"},   {4, 1, 0, 2, "D0000,02"},        {5, 0, 0, 1, "I0000,001,1"},
        {5, 0, 0, 2, "I0001,002,11"}, {4, 0, 0x10000, 2, "I0001,002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The table's writes are all bit writes, so kind 5 needs no look at the data type here.
        std::string command = c.kind == 5 ? "BWR" : c.dataType == 0 ? "BRD" : "WRD";
        EXPECT_EQ(Single(Fields(1, c.kind, c.dataType, c.address, c.count, bits, 1)),
                  FrameWithSum("01010" + command + c.field));
    }
}

TEST(SingleFrame, StationIsLowerCaseChecksumAndDataUpperCase) {
    const uint16_t data[] = {0xBEEF};
    EXPECT_EQ(Single(Fields(255, 5, 1, 1, 1, data)), FrameWithSum("ff010WWRD0001,01,BEEF"));
    EXPECT_EQ(Single(Fields(0x0a, 4, 1, 0, 1)), Frame("0a010WRDD0000,01", "A0"));
    // A checksum with letters stays upper-case whatever the station's case.
    std::string frame = Single(Fields(0xab, 4, 1, 9, 1));
    // This body sums to 0x3DB, so the trailer must read DB beside the lower-case "ab" of the
    // station.
    EXPECT_EQ(frame.substr(1, 2), "ab");
    EXPECT_EQ(frame, FrameWithSum("ab010WRDD0009,01"));
}

TEST(SingleFrame, BitWriteTakesBitsLeastSignificantFirstAcrossBytes) {
    // 0x81 gives 10000001 from its lowest bit upwards, and the two lowest bits of 0x02 add 01. The
    // third byte is all ones, so reading too far would show.
    const uint8_t data[] = {0x81, 0x02, 0xFF};
    EXPECT_EQ(Single(Fields(1, 5, 0, 1, 10, data, 1)), FrameWithSum("01010BWRI0001,010,1000000101"));
    // Width 16: the data holds 2 bytes per element, of which only the first
    // count bits are sent.
    EXPECT_EQ(Single(Fields(1, 5, 0, 1, 3, data, 16)), FrameWithSum("01010BWRI0001,003,100"));
}

TEST(SingleFrame, LongestFramesAtDefaultBlockSizes) {
    uint8_t bits[32];
    for (int i = 0; i < 32; ++i) bits[i] = static_cast<uint8_t>(i % 2 ? 0xFF : 0x00);
    std::string text;
    // Bytes of zeros and ones alternate, so the expected text changes every eight characters.
    for (int i = 0; i < 256; ++i) text += (i / 8) % 2 ? '1' : '0';
    std::string frame = Single(Fields(1, 5, 0, 100, 256, bits, 1));
    EXPECT_EQ(frame, FrameWithSum("01010BWRI0100,256," + text));
    // 18 characters up to the last comma, 256 bits, and five for the STX and the trailer.
    EXPECT_EQ(frame.size(), 279u);
}

struct RefusedCase {
    const char* name;
    FrameFields fields;
};

// Values that the fixed-width fields cannot carry are refused whole: no
// frame is finished, and nothing is written past the work area.
TEST(SingleFrame, RefusesWhatNoFieldCanCarry) {
    // 128 bytes hold 1024 bits and 128 words exceed 100, so the larger counts below stay inside
    // the arrays even if an encoder were to read the data before refusing.
    static uint8_t bits[128];
    static uint16_t words[128];
    const RefusedCase cases[] = {
        {"station 256", Fields(256, 4, 1, 1, 1)},
        {"station -1", Fields(-1, 4, 1, 1, 1)},
        {"negative address", Fields(1, 4, 1, -1, 1)},
        {"address 10000", Fields(1, 4, 1, 10000, 1)},
        {"low 16 bits negative", Fields(1, 4, 1, 0x8000, 1)},
        {"100 words", Fields(1, 4, 1, 1, 100)},
        {"1000 bits", Fields(1, 4, 0, 1, 1000, nullptr, 1)},
        {"negative word count", Fields(1, 4, 1, 1, -1)},
        {"negative bit count", Fields(1, 4, 0, 1, -3, nullptr, 1)},
        {"bit write past 600 characters", Fields(1, 5, 0, 1, 578, bits, 1)},
        {"bit write of 999 bits", Fields(1, 5, 0, 1, 999, bits, 1)},
        {"bit write without data", Fields(1, 5, 0, 1, 8, nullptr, 1)},
        {"bit write whose data is shorter than its count", Fields(1, 5, 0, 1, 8, bits, 0)},
        {"word write without data", Fields(1, 5, 1, 1, 2, nullptr)},
        {"word write of 100 values", Fields(1, 5, 1, 1, 100, words)},
        {"read of another data type", Fields(1, 4, 2, 1, 1)},
        {"write of another data type", Fields(1, 5, 7, 1, 1, words)},
        {"second form of read", Fields(1, 20, 1, 1, 1)},
        {"second form of write", Fields(1, 21, 1, 1, 1, words)},
        {"negative kind", Fields(1, -56, 1, 1, 1)},
    };
    // The status is checked along with the empty text, so a refusal for another reason does not
    // pass.
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t status = 0;
        EXPECT_EQ(Single(c.fields, &status), "");
        EXPECT_EQ(status, kaltry::kStatusUnsupported);
    }
}

// The accepted side of the limits that RefusesWhatNoFieldCanCarry crosses: station 255, address
// 9999, 99 words, 999 bits.
TEST(SingleFrame, LargestFieldsStillFit) {
    static uint8_t bits[128];
    static uint16_t words[128];
    EXPECT_EQ(Single(Fields(255, 4, 1, 9999, 99)), FrameWithSum("ff010WRDD9999,99"));
    EXPECT_EQ(Single(Fields(0, 4, 0, 9999, 999, nullptr, 1)), FrameWithSum("00010BRDI9999,999"));
    // 18 characters up to the data, 577 bits and five for the STX and the trailer fill the 600
    // characters exactly; a bit write of 578 is refused.
    EXPECT_EQ(Single(Fields(1, 5, 0, 1, 577, bits, 1)).size(), 600u);
    // 17 characters up to the data, 99 times 4 digits, and five around them.
    EXPECT_EQ(Single(Fields(1, 5, 1, 1, 99, words)).size(), 418u);
}

TEST(FrameWriter, NeverWritesPastTheWorkArea) {
    FrameWriter writer;
    kaltry::WriterReset(writer);
    // Filled after the reset, so that a character the writer did not put shows as 'x'.
    std::memset(writer.text, 'x', sizeof writer.text);
    for (int i = 0; i < 599; ++i) kaltry::PutChar(writer, 'a');
    // The number is written whole or not at all: one character is free, two are needed, and
    // neither the length nor the last character changes.
    kaltry::PutDecimal(writer, 12, 2);  // one character short of room
    EXPECT_TRUE(writer.failed);
    EXPECT_EQ(writer.length, 599);
    EXPECT_EQ(writer.text[599], 'x');
    // This one character would fit, but taking it would leave a gap in the frame where the number
    // is missing.
    kaltry::PutChar(writer, 'b');  // a failed writer stays failed
    EXPECT_EQ(writer.length, 599);

    kaltry::WriterReset(writer);
    // Too many digits for the field fail the writer although there is plenty of room; the value is
    // not cut to "00".
    kaltry::PutDecimal(writer, 100, 2);
    EXPECT_TRUE(writer.failed);
    kaltry::WriterReset(writer);
    kaltry::PutHex(writer, 0x100, 2, kaltry::kLowerHexDigits);
    EXPECT_TRUE(writer.failed);
    EXPECT_EQ(writer.length, 0);
}

}  // namespace

namespace {

TEST(FrameSum, MatchesAPlainByteSumAtEveryLength) {
    char text[kaltry::wire::kFrameArea];
    // 0xFF and 0x80 are negative as a signed char, so a sum that forgets the cast to unsigned
    // comes out wrong.
    const unsigned char fills[] = {0xFF, 0x80, 0x7F, 0x01};
    for (unsigned char fill : fills) {
        for (size_t i = 0; i < sizeof text; ++i) text[i] = static_cast<char>(i % 7 == 0 ? fill : (i * 31) & 0xFF);
        uint32_t plain = 0;
        for (int32_t length = 0; length <= kaltry::wire::kFrameArea; ++length) {
            ASSERT_EQ(kaltry::FrameSum(text, length), plain) << "length " << length << " fill " << int(fill);
            // The reference sum grows by one character after each comparison. The condition keeps
            // the last round, where length equals the size of the array, from reading past its
            // end.
            if (length < kaltry::wire::kFrameArea) plain += static_cast<unsigned char>(text[length]);
        }
    }
    std::memset(text, 0xFF, sizeof text);
    // 153000 does not fit in 16 bits, so this also catches a sum kept in too narrow a type.
    EXPECT_EQ(kaltry::FrameSum(text, kaltry::wire::kFrameArea), 600u * 255u);
    EXPECT_EQ(kaltry::FrameSum(text + 1, 3), 3u * 255u);
}

}  // namespace

namespace {

using codec_test::Generated;

// The reference for FrameSum: one character at a time, through unsigned char so that values from
// 0x80 up add instead of subtract.
uint32_t PlainSum(const char* text, int length) {
    uint32_t sum = 0;
    for (int i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    return sum;
}

// The byte sum counts exactly the characters it is given, wherever they
// start: the ones around them must not count.
TEST(FrameSum, OnlyTheGivenCharactersCount) {
    Generated generated(11);
    for (int fill = 0; fill < 3; ++fill) {
        for (int32_t length = 0; length <= kaltry::wire::kFrameArea; ++length) {
            // The 16 extra characters let the text start at places 0 to 15 and still leave at
            // least one filled character after it, which a sum that runs on would count.
            std::unique_ptr<char[]> text(new char[static_cast<size_t>(length) + 16]);
            for (int32_t i = 0; i < length + 16; ++i) {
                // The first two fills have the high bit set throughout, so a stray neighbour or a
                // lost sign conversion changes the sum at once.
                text[static_cast<size_t>(i)] = static_cast<char>(fill == 0   ? 0xFF
                                                                 : fill == 1 ? 0x80 + i % 3
                                                                             : generated.Next());
            }
            // Texts above 64 characters are tried at places 0, 7 and 14, shorter ones at all 16.
            for (int place = 0; place < 16; place += (length > 64 ? 7 : 1)) {
                ASSERT_EQ(kaltry::FrameSum(text.get() + place, length), PlainSum(text.get() + place, length))
                    << length << " at " << place;
            }
        }
    }
}

// Every value of every numeric field against snprintf.
TEST(FrameWriter, NumbersOfEveryValue) {
    struct Field {
        bool decimal;
        int digits;
        // The first value that no longer fits the digits; the loop stops just before it.
        uint32_t values;
        const char* format;
        // Null for the decimal fields, which do not use it.
        const char* digitSet;
    };
    const Field fields[] = {
        {true, 2, 100, "%02u", nullptr},
        {true, 3, 1000, "%03u", nullptr},
        {true, 4, 10000, "%04u", nullptr},
        {false, 2, 0x100, "%02X", kaltry::kUpperHexDigits},
        {false, 2, 0x100, "%02x", kaltry::kLowerHexDigits},
        {false, 4, 0x10000, "%04X", kaltry::kUpperHexDigits},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.format);
        for (uint32_t value = 0; value < field.values; ++value) {
            FrameWriter writer;
            kaltry::WriterReset(writer);
            if (field.decimal) {
                kaltry::PutDecimal(writer, static_cast<int32_t>(value), field.digits);
            } else {
                kaltry::PutHex(writer, value, field.digits, field.digitSet);
            }
            char expected[8];
            std::snprintf(expected, sizeof expected, field.format, value);
            // ASSERT ends the test at the first wrong value; EXPECT could report up to 65536 of
            // them.
            ASSERT_FALSE(writer.failed) << value;
            ASSERT_EQ(Written(writer), expected) << value;
        }
    }
}

// The fields written without a digit loop, every value, against snprintf:
// the address of a grouped item and the digits of a data word.
TEST(FrameWriter, AddressAndWordDigitsOfEveryValue) {
    char expected[8];
    // Exactly the four digits, with no room for a terminator, so the strings below are built with
    // an explicit size.
    char at[4];
    for (uint32_t value = 0; value <= static_cast<uint32_t>(kaltry::wire::kAddressMax); ++value) {
        kaltry::WriteAddressDigits(at, value);
        std::snprintf(expected, sizeof expected, "%04u", value);
        ASSERT_EQ(std::string(at, sizeof at), expected) << value;
    }
    for (uint32_t value = 0; value <= 0xFFFF; ++value) {
        kaltry::WriteWordDigits(at, value);
        std::snprintf(expected, sizeof expected, "%04X", value);
        ASSERT_EQ(std::string(at, sizeof at), expected) << value;
    }
}

// Every kind of write lands after the one before it.
TEST(FrameWriter, WritesFollowEachOther) {
    FrameWriter writer;
    kaltry::WriterReset(writer);
    kaltry::PutChar(writer, '\x02');
    // The length is passed, and the bytes above 0x7F must come through unchanged. "z" is not a hex
    // digit, so it ends the escape before it.
    kaltry::PutText(writer, "\xF0\xFFzz", 4);
    kaltry::PutDecimal(writer, 7, 2);
    kaltry::PutDecimal(writer, 123, 3);
    kaltry::PutDecimal(writer, 4567, 4);
    kaltry::PutHex(writer, 0xBEEF, 4, kaltry::kUpperHexDigits);
    kaltry::PutHex(writer, 0x0a, 2, kaltry::kLowerHexDigits);
    ASSERT_FALSE(writer.failed);
    EXPECT_EQ(Written(writer), "\x02\xF0\xFFzz071234567BEEF0a");
}

// Whole frames of every body, the longest included: the checksum digits
// are those of the plain sum of every character after the STX.
TEST(SingleFrame, ChecksumCoversEveryCharacterAfterTheStx) {
    uint16_t words[99];
    for (int i = 0; i < 99; ++i) words[i] = static_cast<uint16_t>(0x9E37u * static_cast<unsigned>(i + 1));
    // 577 bits need 73 bytes: 72 bytes hold 576, and the last bit lies in the 73rd.
    uint8_t bits[73];
    for (int i = 0; i < 73; ++i) bits[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
    const FrameFields frames[] = {Fields(1, 5, 1, 1, 99, words), Fields(255, 5, 0, 1, 577, bits, 1),
                                  Fields(3, 5, 0, 9, 13, bits, 1), Fields(0, 4, 0, 9999, 999, nullptr, 1),
                                  Fields(16, 4, 1, 100, 35)};
    for (const FrameFields& fields : frames) {
        FrameWriter writer;
        kaltry::WriterReset(writer);
        ASSERT_EQ(kaltry::EncodeSingleFrame(fields, writer), kaltry::kStatusOk);
        std::string frame = Written(writer);
        // Takes off the STX and the four characters of the trailer, then has FrameWithSum build
        // the frame anew from the body; a wrong checksum digit makes the two differ.
        EXPECT_EQ(frame, FrameWithSum(frame.substr(1, frame.size() - 5)));
    }
}

// The expected digits of a word write, from bytes with the low byte first: 34 12 gives "1234". The
// condition j + 1 < size also holds for an empty vector, where size - 1 would wrap around.
std::string SnprintfWords(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t j = 0; j + 1 < bytes.size(); j += 2) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X", bytes[j] | bytes[j + 1] << 8);
        text += digits;
    }
    return text;
}

// Word patterns: every nibble value in every place, the letters' edge (9
// and A), all ones, and generated words.
std::vector<uint8_t> WordPattern(int pattern, int count, Generated& generated) {
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
        uint16_t value;
        switch (pattern) {
            case 0: value = static_cast<uint16_t>(0x1111u * static_cast<unsigned>(j % 16)); break;
            case 1: value = static_cast<uint16_t>(j % 2 ? 0x9A9A : 0xA9A9); break;
            case 2: value = 0xFFFF; break;
            case 3: value = 0x0000; break;
            // The shifts bind tighter than the |. For j = 1 this is 0x0246 | 0x7807 = 0x7A47.
            case 4: value = static_cast<uint16_t>(0x0123u << (j % 4) | 0xF00Fu >> (j % 3)); break;
            // Patterns from 5 up are all generated words, so three of the eight that the callers
            // draw from end here.
            default: value = static_cast<uint16_t>(generated.Next()); break;
        }
        // Stored low byte first by hand, the order the encoder reads, whatever the byte order of
        // the machine.
        bytes[2 * j] = static_cast<uint8_t>(value & 0xFF);
        bytes[2 * j + 1] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}

// The body of a word write up to its data, without the STX: station 1, address 100 and count 35
// give "01010WWRD0100,35,".
std::string WordWriteHead(int32_t station, int32_t address, int count) {
    char head[32];
    std::snprintf(head, sizeof head, "%02x010WWRD%04d,%02d,", static_cast<unsigned>(station), static_cast<int>(address),
                  count);
    return head;
}

// Word writes of 35 and of 8 words, over all 65536 values.
TEST(SingleFrame, WordWritesCarryEverySixteenBitValue) {
    for (int block : {35, 8}) {
        std::vector<uint8_t> bytes(2 * static_cast<size_t>(block));
        for (uint32_t first = 0; first < 0x10000; first += static_cast<uint32_t>(block)) {
            for (int j = 0; j < block; ++j) {
                // 65536 is no multiple of 35: the last block starts at 65520, and the mask lets
                // its values past 65535 start again at 0.
                uint32_t value = (first + static_cast<uint32_t>(j)) & 0xFFFF;
                bytes[2 * j] = static_cast<uint8_t>(value & 0xFF);
                bytes[2 * j + 1] = static_cast<uint8_t>(value >> 8);
            }
            ASSERT_EQ(Single(Fields(1, kaltry::kKindWrite, kaltry::kDataWords, 100, static_cast<int16_t>(block),
                                    bytes.data())),
                      FrameWithSum(WordWriteHead(1, 100, block) + SnprintfWords(bytes)))
                << first;
        }
    }
}

// Generated word writes and reads, some with a station, an address or a
// count no field carries: the frame snprintf writes, or refused.
TEST(SingleFrame, GeneratedWordRequestsAgainstSnprintf) {
    Generated generated(3);
    for (int round = 0; round < 3000; ++round) {
        // The first 400 rounds go through the counts 0 to 99 four times, so each of them is
        // certain to occur; later rounds also draw counts above 99, which must be refused.
        int16_t count = static_cast<int16_t>(round < 400 ? round % 100 : generated.Below(104));
        std::vector<uint8_t> bytes = WordPattern(static_cast<int>(generated.Below(8)), count, generated);
        // The ranges go slightly past the limits of 255 and 9999, so some requests do not fit.
        // With a count of 0 the vector is empty and its data() may be null, which could be refused
        // as a write without data; another array takes its place.
        FrameFields fields = Fields(static_cast<int32_t>(generated.Below(260)), kaltry::kKindWrite, kaltry::kDataWords,
                                    static_cast<int32_t>(generated.Below(10005)), count,
                                    bytes.empty() ? kWords1234Minus1 : static_cast<const void*>(bytes.data()));
        const bool read = round % 7 == 0;
        if (read) fields.kind = kaltry::kKindRead;
        SCOPED_TRACE("round " + std::to_string(round));
        int16_t status = -1;
        const std::string frame = Single(fields, &status);
        // None of the three is ever negative here, so the upper limits decide alone.
        const bool fits = fields.station <= 255 && fields.address <= 9999 && count <= 99;
        ASSERT_EQ(status, fits ? kaltry::kStatusOk : kaltry::kStatusUnsupported);
        if (!fits) continue;
        if (read) {
            char body[32];
            std::snprintf(body, sizeof body, "%02x010WRDD%04d,%02d", static_cast<unsigned>(fields.station),
                          static_cast<int>(fields.address), static_cast<int>(count));
            ASSERT_EQ(frame, FrameWithSum(body));
        } else {
            ASSERT_EQ(frame, FrameWithSum(WordWriteHead(fields.station, fields.address, count) + SnprintfWords(bytes)));
        }
    }
}

// A writer near full: the frame fits exactly, or misses by a character or
// a few. A frame that does not fit fails the writer, which then takes
// nothing more; nothing is written past what the writer holds.
TEST(SingleFrame, WriterNearFullFailsAndStaysFailed) {
    Generated generated(5);
    // The counts lie on and around 4, 8 and 32, where an encoder that handles words in groups
    // would change its path.
    for (int16_t count : {1, 3, 4, 5, 7, 8, 9, 12, 16, 31, 32, 33, 35, 99}) {
        std::vector<uint8_t> bytes = WordPattern(5, count, generated);
        FrameFields fields = Fields(1, kaltry::kKindWrite, kaltry::kDataWords, 100, count, bytes.data());
        // Header, command and fields, ",", the digits, the trailer.
        const int frame = 6 + 9 + 2 + 1 + 4 * count + 4;
        // spare is the room left behind the frame: at 0 it ends on the last character of the area,
        // at -1 it misses by one.
        for (int spare = -6; spare <= 6; ++spare) {
            SCOPED_TRACE("count " + std::to_string(count) + " spare " + std::to_string(spare));
            // For 99 words the frame has 418 characters, so with spare 0 the writer is filled with
            // 182 first.
            const int prefill = kaltry::wire::kFrameArea - frame - spare;
            FrameWriter writer;
            // Overwrites the whole writer, not just its text, so that WriterReset has to set the
            // length and the failed flag itself.
            std::memset(&writer, 0x5A, sizeof writer);
            kaltry::WriterReset(writer);
            for (int i = 0; i < prefill; ++i) kaltry::PutChar(writer, 'p');
            kaltry::BeginFrame(writer, fields.station);
            // The status speaks for the fields alone and stays ok when the room runs out; that
            // shows in writer.failed, which a caller must check as well.
            EXPECT_EQ(kaltry::PutSingleBody(writer, fields), kaltry::kStatusOk);
            kaltry::EndFrame(writer);
            EXPECT_EQ(writer.failed, spare < 0);
            EXPECT_LE(writer.length, kaltry::wire::kFrameArea);
            if (!writer.failed) {
                EXPECT_EQ(writer.length, prefill + frame);
            }
            // Everything behind the length must be untouched, also after a failure: a piece that
            // did not fit may not leave part of itself there.
            for (int i = writer.length; i < kaltry::wire::kFrameArea; ++i) ASSERT_EQ(writer.text[i], 0x5A) << i;
            const int16_t length = writer.length;
            kaltry::PutChar(writer, 'x');
            // With room to spare the extra character may be taken, so the length has to stay the
            // same only after a failure.
            if (spare < 0) {
                EXPECT_EQ(writer.length, length);
            }
        }
    }
}

// Every station's header, and through the information frame every sum the
// trailer carries the digits of.
TEST(SingleFrame, EveryStationsHeaderAndChecksum) {
    for (int station = 0; station <= 255; ++station) {
        FrameWriter writer;
        kaltry::WriterReset(writer);
        ASSERT_EQ(kaltry::EncodeInfoFrame(station, writer), kaltry::kStatusOk);
        char head[16];
        std::snprintf(head, sizeof head, "%02x010INF6", static_cast<unsigned>(station));
        // Station 255 gives the body "ff010INF6" with the sum 0x270, so its trailer carries 70.
        ASSERT_EQ(Written(writer), FrameWithSum(head)) << station;
    }
}

}  // namespace
