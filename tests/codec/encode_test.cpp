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
#include "codec/wide_frame.h"
#include "host/status.h"
#include "tests/codec/frames.h"
#include "tests/codec/wide_forms.h"

namespace {

using codec_test::Fields;
using codec_test::Frame;
using codec_test::FrameWithSum;
using codec_test::Written;
using kaltry::FrameFields;
using kaltry::FrameWriter;

const uint16_t kWords1234Minus1[] = {0x1234, 0xFFFF};
const uint8_t kBits0D[] = {0x0D};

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
    int length;
};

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
    EXPECT_EQ(writer.length, 14);
}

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
    const Case cases[] = {
        {4, 0, 0, 1, "I0000,001"},    {4, 0, 0, 2, "I0001,002"},       {4, 0, 0, 0, "I0000,000"},
        {4, 0, 5, 16, "I0005,016"},   {4, 1, 0, 2, "D0000,02"},        {5, 0, 0, 1, "I0000,001,1"},
        {5, 0, 0, 2, "I0001,002,11"}, {4, 0, 0x10000, 2, "I0001,002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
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
    EXPECT_EQ(frame.substr(1, 2), "ab");
    EXPECT_EQ(frame, FrameWithSum("ab010WRDD0009,01"));
}

TEST(SingleFrame, BitWriteTakesBitsLeastSignificantFirstAcrossBytes) {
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
    for (int i = 0; i < 256; ++i) text += (i / 8) % 2 ? '1' : '0';
    std::string frame = Single(Fields(1, 5, 0, 100, 256, bits, 1));
    EXPECT_EQ(frame, FrameWithSum("01010BWRI0100,256," + text));
    EXPECT_EQ(frame.size(), 279u);
}

struct RefusedCase {
    const char* name;
    FrameFields fields;
};

// Values that the fixed-width fields cannot carry are refused whole: no
// frame is finished, and nothing is written past the work area.
TEST(SingleFrame, RefusesWhatNoFieldCanCarry) {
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
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t status = 0;
        EXPECT_EQ(Single(c.fields, &status), "");
        EXPECT_EQ(status, kaltry::kStatusUnsupported);
    }
}

TEST(SingleFrame, LargestFieldsStillFit) {
    static uint8_t bits[128];
    static uint16_t words[128];
    EXPECT_EQ(Single(Fields(255, 4, 1, 9999, 99)), FrameWithSum("ff010WRDD9999,99"));
    EXPECT_EQ(Single(Fields(0, 4, 0, 9999, 999, nullptr, 1)), FrameWithSum("00010BRDI9999,999"));
    EXPECT_EQ(Single(Fields(1, 5, 0, 1, 577, bits, 1)).size(), 600u);
    EXPECT_EQ(Single(Fields(1, 5, 1, 1, 99, words)).size(), 418u);
}

TEST(FrameWriter, NeverWritesPastTheWorkArea) {
    FrameWriter writer;
    kaltry::WriterReset(writer);
    std::memset(writer.text, 'x', sizeof writer.text);
    for (int i = 0; i < 599; ++i) kaltry::PutChar(writer, 'a');
    kaltry::PutDecimal(writer, 12, 2);  // one character short of room
    EXPECT_TRUE(writer.failed);
    EXPECT_EQ(writer.length, 599);
    EXPECT_EQ(writer.text[599], 'x');
    kaltry::PutChar(writer, 'b');  // a failed writer stays failed
    EXPECT_EQ(writer.length, 599);

    kaltry::WriterReset(writer);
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
    const unsigned char fills[] = {0xFF, 0x80, 0x7F, 0x01};
    for (unsigned char fill : fills) {
        for (size_t i = 0; i < sizeof text; ++i) text[i] = static_cast<char>(i % 7 == 0 ? fill : (i * 31) & 0xFF);
        uint32_t plain = 0;
        for (int32_t length = 0; length <= kaltry::wire::kFrameArea; ++length) {
            ASSERT_EQ(kaltry::FrameSum(text, length), plain) << "length " << length << " fill " << int(fill);
            if (length < kaltry::wire::kFrameArea) plain += static_cast<unsigned char>(text[length]);
        }
    }
    std::memset(text, 0xFF, sizeof text);
    EXPECT_EQ(kaltry::FrameSum(text, kaltry::wire::kFrameArea), 600u * 255u);
    EXPECT_EQ(kaltry::FrameSum(text + 1, 3), 3u * 255u);
}

}  // namespace

namespace {

uint32_t PlainSum(const char* text, int length) {
    uint32_t sum = 0;
    for (int i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    return sum;
}

// The digit tables against the plain conversions, for every input.
TEST(DigitTables, AgreeWithThePlainConversions) {
    char plain[8];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(plain, sizeof plain, "%02X", b);
        char written[2];
        uint32_t sum = kaltry::WriteUpperHexByte(written, static_cast<uint32_t>(b));
        ASSERT_EQ(std::string(written, 2), plain) << b;
        ASSERT_EQ(sum, PlainSum(plain, 2)) << b;
        int ones = 0;
        for (int k = 0; k < 8; ++k) ones += (b >> k) & 1;
        ASSERT_EQ(kaltry::kBitTexts.ones[b], ones) << b;
    }
    for (int value = 0; value < 10000; ++value) {
        std::snprintf(plain, sizeof plain, "%04d", value);
        char written[4];
        uint32_t sum = kaltry::WriteDecimal4(written, value);
        ASSERT_EQ(std::string(written, 4), plain) << value;
        ASSERT_EQ(sum, PlainSum(plain, 4)) << value;
    }
    for (uint32_t value = 0; value < 0x10000; ++value) {
        std::snprintf(plain, sizeof plain, "%04X", value);
        char written[4];
        uint32_t sum = kaltry::WriteUpperHex4(written, value);
        ASSERT_EQ(std::string(written, 4), plain) << value;
        ASSERT_EQ(sum, PlainSum(plain, 4)) << value;
    }
}

// The writer's running sum is the byte sum of what it holds after every
// kind of write, the take-back included; the checksum is taken from it.
TEST(FrameWriter, KeepsTheSumOfWhatItHolds) {
    FrameWriter writer;
    kaltry::WriterReset(writer);
    kaltry::PutChar(writer, '\x02');
    kaltry::PutText(writer, "\xF0\xFFzz", 4);
    kaltry::PutDecimal(writer, 7, 2);
    kaltry::PutDecimal(writer, 123, 3);
    kaltry::PutDecimal(writer, 4567, 4);
    kaltry::PutHex(writer, 0xBEEF, 4, kaltry::kUpperHexDigits);
    kaltry::PutHex(writer, 0x0a, 2, kaltry::kLowerHexDigits);
    ASSERT_FALSE(writer.failed);
    EXPECT_EQ(writer.sum, PlainSum(writer.text, writer.length));
    kaltry::WriterDrop(writer, 3);
    EXPECT_EQ(writer.sum, PlainSum(writer.text, writer.length));
    kaltry::WriterDrop(writer, 1000);
    EXPECT_EQ(writer.length, 0);
    EXPECT_EQ(writer.sum, 0u);

    // Whole frames of every body, the longest included: the checksum digits
    // are those of the plain sum after the STX, and the sum covers them too.
    uint16_t words[99];
    for (int i = 0; i < 99; ++i) words[i] = static_cast<uint16_t>(0x9E37u * static_cast<unsigned>(i + 1));
    uint8_t bits[73];
    for (int i = 0; i < 73; ++i) bits[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
    const FrameFields frames[] = {Fields(1, 5, 1, 1, 99, words), Fields(255, 5, 0, 1, 577, bits, 1),
                                  Fields(3, 5, 0, 9, 13, bits, 1), Fields(0, 4, 0, 9999, 999, nullptr, 1),
                                  Fields(16, 4, 1, 100, 35)};
    for (const FrameFields& fields : frames) {
        kaltry::WriterReset(writer);
        ASSERT_EQ(kaltry::EncodeSingleFrame(fields, writer), kaltry::kStatusOk);
        EXPECT_EQ(writer.sum, PlainSum(writer.text, writer.length));
        std::string frame = Written(writer);
        EXPECT_EQ(frame, FrameWithSum(frame.substr(1, frame.size() - 5)));
    }
}

}  // namespace

// The wide character routines against their plain forms: the same
// characters, the same sums, nothing read or written outside what the
// request declares, for every length and place, and the same frames
// whichever form the encoder takes.
namespace {

using codec_test::Generated;
using codec_test::PlainRoutines;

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
            case 4: value = static_cast<uint16_t>(0x0123u << (j % 4) | 0xF00Fu >> (j % 3)); break;
            default: value = static_cast<uint16_t>(generated.Next()); break;
        }
        bytes[2 * j] = static_cast<uint8_t>(value & 0xFF);
        bytes[2 * j + 1] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}

TEST(WideFrame, WordDigitsMatchThePlainFormAtEveryLengthAndPlace) {
    constexpr char kUntouched = '~';
    Generated generated(7);
    for (int pattern = 0; pattern < 8; ++pattern) {
        for (int count = 0; count <= kaltry::wire::kWordCountMax; ++count) {
            SCOPED_TRACE("pattern " + std::to_string(pattern) + " count " + std::to_string(count));
            // The words in a block of exactly their size, so that the
            // sanitizer build sees any read past it.
            std::vector<uint8_t> bytes = WordPattern(pattern, count, generated);
            std::unique_ptr<uint8_t[]> words(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
            if (!bytes.empty()) std::memcpy(words.get(), bytes.data(), bytes.size());
            const std::string expected = SnprintfWords(bytes);
            for (int place = 0; place < 16; place += (count > 40 ? 5 : 1)) {
                std::vector<char> wide(static_cast<size_t>(4 * count + 48), kUntouched);
                std::vector<char> plain = wide;
                uint32_t wideSum = kaltry::WriteWordDigits(wide.data() + 16 + place, words.get(), count);
                uint32_t plainSum = kaltry::WriteWordDigitsPlain(plain.data() + 16 + place, words.get(), count);
                ASSERT_EQ(std::string(wide.data() + 16 + place, static_cast<size_t>(4 * count)), expected) << place;
                ASSERT_EQ(wide, plain) << place;
                ASSERT_EQ(wideSum, plainSum) << place;
                ASSERT_EQ(wideSum, PlainSum(expected.data(), static_cast<int>(expected.size()))) << place;
                for (int i = 0; i < 16 + place; ++i) ASSERT_EQ(wide[static_cast<size_t>(i)], kUntouched) << i;
                for (size_t i = static_cast<size_t>(16 + place + 4 * count); i < wide.size(); ++i) {
                    ASSERT_EQ(wide[i], kUntouched) << i;
                }
            }
        }
    }
}

TEST(WideFrame, WordDigitsOfEverySixteenBitValue) {
    // Blocks of 35 words (the wide rounds of eight and four and a last,
    // overlapping one) and of 8, over all 65536 values.
    for (int block : {35, 8}) {
        std::vector<uint8_t> bytes(2 * static_cast<size_t>(block));
        std::vector<char> digits(4 * static_cast<size_t>(block));
        for (uint32_t first = 0; first < 0x10000; first += static_cast<uint32_t>(block)) {
            for (int j = 0; j < block; ++j) {
                uint32_t value = (first + static_cast<uint32_t>(j)) & 0xFFFF;
                bytes[2 * j] = static_cast<uint8_t>(value & 0xFF);
                bytes[2 * j + 1] = static_cast<uint8_t>(value >> 8);
            }
            uint32_t sum = kaltry::WriteWordDigits(digits.data(), bytes.data(), block);
            const std::string expected = SnprintfWords(bytes);
            ASSERT_EQ(std::string(digits.data(), digits.size()), expected) << first;
            ASSERT_EQ(sum, PlainSum(expected.data(), static_cast<int>(expected.size()))) << first;
        }
    }
}

TEST(WideFrame, ByteSumMatchesThePlainFormAtEveryLengthAndPlace) {
    Generated generated(11);
    for (int fill = 0; fill < 3; ++fill) {
        for (int32_t length = 0; length <= kaltry::wire::kFrameArea; ++length) {
            std::unique_ptr<char[]> text(new char[static_cast<size_t>(length) + 16]);
            for (int32_t i = 0; i < length + 16; ++i) {
                text[static_cast<size_t>(i)] = static_cast<char>(fill == 0   ? 0xFF
                                                                 : fill == 1 ? 0x80 + i % 3
                                                                             : generated.Next());
            }
            for (int place = 0; place < 16; place += (length > 64 ? 7 : 1)) {
                // Only length bytes from place: the bytes around them must not count.
                uint32_t expected = PlainSum(text.get() + place, length);
                ASSERT_EQ(kaltry::FrameSum(text.get() + place, length), expected) << length << " at " << place;
                ASSERT_EQ(kaltry::FrameSumPlain(text.get() + place, length), expected) << length << " at " << place;
            }
        }
    }
}

// One request encoded twice, with the wide routines and with the plain
// ones, into writers filled alike beforehand: the same text, length, sum and
// outcome, and nothing changed past what was written.
struct BothForms {
    FrameWriter wide;
    FrameWriter plain;
    int16_t wideStatus;
    int16_t plainStatus;
};

void EncodeBoth(const FrameFields& fields, int prefill, BothForms* both) {
    FrameWriter* writers[2] = {&both->wide, &both->plain};
    int16_t* statuses[2] = {&both->wideStatus, &both->plainStatus};
    for (int form = 0; form < 2; ++form) {
        std::unique_ptr<PlainRoutines> plain(form == 1 ? new PlainRoutines : nullptr);
        FrameWriter& writer = *writers[form];
        std::memset(&writer, 0x5A, sizeof writer);
        kaltry::WriterReset(writer);
        for (int i = 0; i < prefill; ++i) kaltry::PutChar(writer, 'p');
        if (prefill == 0) {
            *statuses[form] = kaltry::EncodeSingleFrame(fields, writer);
        } else {
            kaltry::BeginFrame(writer, fields.station);
            *statuses[form] = kaltry::PutSingleBody(writer, fields);
            kaltry::EndFrame(writer);
        }
    }
}

void ExpectSameForms(const BothForms& both) {
    ASSERT_EQ(both.wideStatus, both.plainStatus);
    ASSERT_EQ(both.wide.failed, both.plain.failed);
    ASSERT_EQ(both.wide.length, both.plain.length);
    ASSERT_EQ(both.wide.sum, both.plain.sum);
    // The whole area, past the length too: a refused run writes nothing.
    ASSERT_EQ(std::memcmp(both.wide.text, both.plain.text, sizeof both.wide.text), 0);
    if (!both.wide.failed) {
        ASSERT_EQ(both.wide.sum, PlainSum(both.wide.text, both.wide.length));
    }
}

TEST(WideFrame, FramesAreTheSameWithThePlainRoutines) {
    Generated generated(3);
    for (int round = 0; round < 3000; ++round) {
        int16_t count = static_cast<int16_t>(round < 400 ? round % 100 : generated.Below(104));
        std::vector<uint8_t> bytes = WordPattern(static_cast<int>(generated.Below(8)), count, generated);
        FrameFields fields = Fields(static_cast<int32_t>(generated.Below(260)), kaltry::kKindWrite, kaltry::kDataWords,
                                    static_cast<int32_t>(generated.Below(10005)), count,
                                    bytes.empty() ? kWords1234Minus1 : static_cast<const void*>(bytes.data()));
        if (round % 7 == 0) fields.kind = kaltry::kKindRead;
        SCOPED_TRACE("round " + std::to_string(round));
        BothForms both;
        EncodeBoth(fields, 0, &both);
        ExpectSameForms(both);
        if (both.wideStatus == kaltry::kStatusOk && !both.wide.failed && fields.kind == kaltry::kKindWrite) {
            char head[32];
            std::snprintf(head, sizeof head, "%02x010WWRD%04d,%02d,", static_cast<unsigned>(fields.station),
                          static_cast<int>(fields.address), static_cast<int>(count));
            ASSERT_EQ(Written(both.wide), FrameWithSum(head + SnprintfWords(bytes)));
        }
    }
}

// A writer near full: the words fit exactly, or miss by a character or a
// few; the failure sticks exactly as with the plain routines.
TEST(WideFrame, WriterNearFullFailsAsThePlainFormDoes) {
    Generated generated(5);
    for (int16_t count : {1, 3, 4, 5, 7, 8, 9, 12, 16, 31, 32, 33, 35, 99}) {
        std::vector<uint8_t> bytes = WordPattern(5, count, generated);
        FrameFields fields = Fields(1, kaltry::kKindWrite, kaltry::kDataWords, 100, count, bytes.data());
        // Header, command and fields, ",", the digits, the trailer.
        const int frame = 6 + 9 + 2 + 1 + 4 * count + 4;
        for (int spare = -6; spare <= 6; ++spare) {
            SCOPED_TRACE("count " + std::to_string(count) + " spare " + std::to_string(spare));
            int prefill = kaltry::wire::kFrameArea - frame - spare;
            BothForms both;
            EncodeBoth(fields, prefill, &both);
            ExpectSameForms(both);
            EXPECT_EQ(both.wide.failed, spare < 0);
            EXPECT_LE(both.wide.length, kaltry::wire::kFrameArea);
            if (!both.wide.failed) {
                EXPECT_EQ(both.wide.length, prefill + frame);
            }
            // A failed writer takes nothing more.
            int16_t length = both.wide.length;
            kaltry::PutChar(both.wide, 'x');
            if (both.wide.failed) {
                EXPECT_EQ(both.wide.length, length);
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
        ASSERT_EQ(Written(writer), FrameWithSum(head)) << station;
        ASSERT_EQ(writer.sum, PlainSum(writer.text, writer.length)) << station;
    }
}

}  // namespace

// The whole-frame form of a single request against the same frame composed
// a field at a time: for every kind of request, good or refused, into a
// fresh writer or one already holding characters, up to one with no room
// left, the writer ends the same in every byte, its length, sum and
// failure, and the status is the same.
namespace {

struct Composed {
    FrameWriter writer;
    int16_t status;
};

void ComposeBoth(const FrameFields& fields, int prefill, bool failedBefore, Composed* whole, Composed* stepwise) {
    for (Composed* c : {whole, stepwise}) {
        std::memset(&c->writer, 0x5A, sizeof c->writer);
        kaltry::WriterReset(c->writer);
        for (int i = 0; i < prefill; ++i) kaltry::PutChar(c->writer, static_cast<char>('a' + i % 26));
        if (failedBefore) kaltry::WriterFail(c->writer);
    }
    whole->status = kaltry::EncodeSingleFrame(fields, whole->writer);
    stepwise->status = kaltry::EncodeSingleFrameStepwise(fields, stepwise->writer);
}

// Generated single requests of every kind, data type and width (some that
// no frame carries), with addresses, counts and write data in and out of
// what the fields hold; a tenth without data.
struct GeneratedRequests {
    explicit GeneratedRequests(uint32_t seed) : generated(seed) {
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(generated.Next());
    }
    FrameFields Next(int round) {
        static const int8_t kKinds[] = {3, 4, 5, 17, 20, 21, 0, -1};
        static const int8_t kDataTypes[] = {0, 1, 7, 2};
        static const int16_t kWidths[] = {1, 16, 8, 0, -1, 2};
        FrameFields fields;
        fields.station = static_cast<int32_t>(generated.Below(270)) - 5;
        fields.kind = kKinds[generated.Below(round % 2 ? 4 : 8)];
        fields.dataType = kDataTypes[generated.Below(round % 3 ? 2 : 4)];
        fields.width = kWidths[generated.Below(6)];
        fields.address = generated.Below(8) == 0 ? static_cast<int32_t>(generated.Next()) - (1 << 23)
                                                 : static_cast<int32_t>(generated.Below(10010)) - 5;
        fields.count = static_cast<int16_t>(generated.Below(4) == 0 ? generated.Below(1010) : generated.Below(110)) -
                       static_cast<int16_t>(generated.Below(8) == 0 ? 3 : 0);
        fields.data = generated.Below(10) == 0 ? nullptr : data + generated.Below(3);
        return fields;
    }
    Generated generated;
    uint8_t data[2 * 999];
};

TEST(SingleFrame, WholeFrameFormLeavesTheWriterAsTheStepwiseForm) {
    GeneratedRequests requests(23);
    Generated& generated = requests.generated;
    int finished = 0;
    for (int round = 0; round < 20000; ++round) {
        FrameFields fields = requests.Next(round);
        // A fresh writer mostly; else one holding characters, often with
        // little or no room left for the frame, or one failed already.
        int prefill = 0;
        switch (generated.Below(6)) {
            case 0: prefill = static_cast<int>(generated.Below(600)); break;
            case 1: prefill = 600 - static_cast<int>(generated.Below(40)); break;
            case 2: prefill = 1 + static_cast<int>(generated.Below(5)); break;
            default: break;
        }
        bool failedBefore = generated.Below(50) == 0;
        SCOPED_TRACE("round " + std::to_string(round));
        Composed whole, stepwise;
        ComposeBoth(fields, prefill, failedBefore, &whole, &stepwise);
        ASSERT_EQ(whole.status, stepwise.status);
        ASSERT_EQ(whole.writer.failed, stepwise.writer.failed);
        ASSERT_EQ(whole.writer.length, stepwise.writer.length);
        ASSERT_EQ(whole.writer.sum, stepwise.writer.sum);
        ASSERT_EQ(std::memcmp(whole.writer.text, stepwise.writer.text, sizeof whole.writer.text), 0);
        if (whole.status == kaltry::kStatusOk) ++finished;
    }
    // The generated requests must reach both outcomes often.
    EXPECT_GT(finished, 3000);
    EXPECT_LT(finished, 17000);
}

// The frame written straight into a caller's text: exactly the frame a
// fresh writer finishes, and for every request a fresh writer refuses,
// nothing written at all (the text keeps what it held).
TEST(SingleFrame, FrameIntoTextIsTheFrameOfAFreshWriter) {
    GeneratedRequests requests(41);
    int finished = 0;
    for (int round = 0; round < 20000; ++round) {
        FrameFields fields = requests.Next(round);
        SCOPED_TRACE("round " + std::to_string(round));
        FrameWriter writer;
        kaltry::WriterReset(writer);
        const int16_t status = kaltry::EncodeSingleFrame(fields, writer);
        char text[kaltry::wire::kFrameArea + 8];
        std::memset(text, 0x5A, sizeof text);
        const int16_t length = kaltry::EncodeSingleFrameInto(fields, text);
        if (status == kaltry::kStatusOk) {
            ++finished;
            ASSERT_EQ(length, writer.length);
            ASSERT_EQ(std::memcmp(text, writer.text, static_cast<size_t>(length)), 0);
        } else {
            ASSERT_EQ(length, 0);
        }
        for (size_t i = length > 0 ? static_cast<size_t>(length) : 0; i < sizeof text; ++i) {
            ASSERT_EQ(text[i], 0x5A) << "written past the frame at " << i;
        }
    }
    EXPECT_GT(finished, 3000);
    EXPECT_LT(finished, 17000);
}

}  // namespace
