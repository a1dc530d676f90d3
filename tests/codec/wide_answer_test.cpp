// The answer's wide character passes (16 characters a round with SSE2)
// against their plain forms: the end search with its running sum, and the
// conversion of groups of four digits. Each text sits in a heap block of
// exactly the characters the routine may read, so that the
// address-sanitizer build sees any load past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/cpu_features.h"
#include "codec/frame_end.h"
#include "codec/parse.h"
#include "codec/word_groups.h"
#include "codec/wire.h"
#include "tests/codec/frames.h"

namespace {

using codec_test::FrameWithSum;

constexpr char kEtx = kaltry::wire::kEtx;
constexpr char kCr = kaltry::wire::kCr;
constexpr int32_t kCapacity = kaltry::wire::kFrameArea;

// A copy of the characters in a block of exactly their number (plus
// `extra`), nothing after them that a load could read unseen.
struct Block {
    Block(const std::string& chars, size_t extra = 0)
        : size(chars.size() + extra), bytes(new char[size > 0 ? size : 1]) {
        if (!chars.empty()) std::memcpy(bytes.get(), chars.data(), chars.size());
        for (size_t i = chars.size(); i < size; ++i) bytes[i] = '\0';
    }
    size_t size;
    std::unique_ptr<char[]> bytes;
    char* get() { return bytes.get(); }
};

class SkipWithoutSse2 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kaltry::HasSse2()) GTEST_SKIP() << "the processor has no SSE2: only the plain forms run here";
    }
};

// --- the end search -----------------------------------------------------------

struct ScanOutcome {
    int32_t end;
    kaltry::FrameScan scan;
};

::testing::AssertionResult SameScan(const std::string& text, int32_t length, kaltry::FrameScan from) {
    Block block(text.substr(0, static_cast<size_t>(length)));
    kaltry::FrameScan plain = from;
    kaltry::FrameScan wide = from;
    int32_t plainEnd = kaltry::ScanFrameEndPlain(block.get(), length, plain);
    int32_t wideEnd = kaltry::ScanFrameEndWide(block.get(), length, wide);
    if (plainEnd == wideEnd && plain.next == wide.next && plain.sum == wide.sum) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "length " << length << " from {" << from.next << ", " << from.sum
                                         << "}: plain end " << plainEnd << " {" << plain.next << ", " << plain.sum
                                         << "}, wide end " << wideEnd << " {" << wide.next << ", " << wide.sum << "}";
}

// The search of a new collection, whatever the scan it is handed holds
// (stale): the wide form from the start against the plain form from
// FrameScan{0, 0}.
::testing::AssertionResult SameFromStart(const std::string& text, int32_t length, kaltry::FrameScan stale) {
    Block block(text.substr(0, static_cast<size_t>(length)));
    kaltry::FrameScan plain{0, 0};
    kaltry::FrameScan wide = stale;
    int32_t plainEnd = kaltry::ScanFrameEndPlain(block.get(), length, plain);
    int32_t wideEnd = kaltry::ScanFrameEndFromStartWide(block.get(), length, wide);
    if (plainEnd == wideEnd && plain.next == wide.next && plain.sum == wide.sum) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "length " << length << " from the start, handed {" << stale.next << ", "
                                         << stale.sum << "}: plain end " << plainEnd << " {" << plain.next << ", "
                                         << plain.sum << "}, wide end " << wideEnd << " {" << wide.next << ", "
                                         << wide.sum << "}";
}

uint32_t PlainSum(const std::string& text, int32_t count) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += static_cast<uint8_t>(text[static_cast<size_t>(i)]);
    return sum;
}

class WideScan : public SkipWithoutSse2 {};

// Every length up to a few chunks, the ETX CR at every place (and an ETX
// alone, a CR alone, both the wrong way round), searched from every place
// before it: the same end and the same scan, whose sum is the plain sum.
TEST_F(WideScan, EveryLengthEveryEndEveryStart) {
    int compared = 0;
    for (int32_t length = 0; length <= 70; ++length) {
        for (int32_t place = -1; place < length; ++place) {
            for (int shape = 0; shape < 4; ++shape) {
                std::string text(static_cast<size_t>(length), 'A');
                for (int32_t i = 0; i < length; ++i)
                    text[static_cast<size_t>(i)] = static_cast<char>('0' + (i * 7) % 40);
                if (place >= 0) {
                    const char pairs[4][2] = {{kEtx, kCr}, {kEtx, 'x'}, {'x', kCr}, {kCr, kEtx}};
                    text[static_cast<size_t>(place)] = pairs[shape][0];
                    if (place + 1 < length) text[static_cast<size_t>(place + 1)] = pairs[shape][1];
                }
                for (int32_t start = -2; start <= length + 1; ++start) {
                    uint32_t before = start > 0 && start <= length ? PlainSum(text, start) : 7;
                    ASSERT_TRUE(SameScan(text, length, kaltry::FrameScan{start, before}))
                        << "place " << place << " shape " << shape;
                    ASSERT_TRUE(SameFromStart(text, length, kaltry::FrameScan{start, before}))
                        << "place " << place << " shape " << shape;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 100000);
}

// Up to the capacity of the receive buffer, ends near every place a chunk
// can start or stop, lone ETX characters before the end, NUL and high bytes.
TEST_F(WideScan, LongTextsAndLoneEtx) {
    for (int32_t length = 0; length <= kCapacity; length += (length < 100 ? 1 : 7)) {
        for (int32_t place :
             {length - 2, length - 1, length / 2, length - 17, length - 18, length - 33, 15, 16, 31, 32}) {
            std::string text(static_cast<size_t>(length), '\xFF');
            for (int32_t i = 0; i < length; ++i)
                text[static_cast<size_t>(i)] = static_cast<char>(i % 3 == 0 ? 0 : 0xF0 + i % 16);
            for (int32_t i = 3; i < place && i < length; i += 11) text[static_cast<size_t>(i)] = kEtx;
            if (place >= 0 && place + 1 < length) {
                text[static_cast<size_t>(place)] = kEtx;
                text[static_cast<size_t>(place + 1)] = kCr;
            }
            ASSERT_TRUE(SameScan(text, length, kaltry::FrameScan{0, 0})) << "place " << place;
            ASSERT_TRUE(SameFromStart(text, length, kaltry::FrameScan{length / 3, 99})) << "place " << place;
            ASSERT_TRUE(SameScan(text, length, kaltry::FrameScan{length / 3, PlainSum(text, length / 3)}));
        }
    }
}

// Answers that grow in pieces of every size, the check going on where the
// last one stopped, each step with both forms on the same scan; and many
// generated texts rich in ETX and CR, whole and in random pieces.
TEST_F(WideScan, ResumedAsTheTextGrows) {
    std::mt19937 random(14);
    const char alphabet[] = {kEtx, kCr, '0', 'F', 'a', '\0', '\x83', '\xFF'};
    std::vector<std::string> texts = {
        FrameWithSum("0101OK" + std::string(140, 'C')),
        FrameWithSum("0101OK" + std::string(8, '1')),
        FrameWithSum("0101OK"),
        std::string(599, 'F') + "\x03",
    };
    for (int n = 0; n < 3000; ++n) {
        std::string text(random() % (kCapacity + 1), 'x');
        int density = 1 + static_cast<int>(random() % 40);
        for (char& c : text) {
            c = random() % density == 0 ? alphabet[random() % 2] : alphabet[2 + random() % 6];
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const int32_t length = static_cast<int32_t>(text.size());
        ASSERT_TRUE(SameScan(text, length, kaltry::FrameScan{0, 0}));
        ASSERT_TRUE(SameFromStart(text, length, kaltry::FrameScan{-1, 5}));
        kaltry::FrameScan plain{0, 0};
        kaltry::FrameScan wide{0, 0};
        int32_t piece = 1 + static_cast<int32_t>(random() % 48);
        for (int32_t now = 0; now <= length; now += piece) {
            Block block(text.substr(0, static_cast<size_t>(now)));
            int32_t plainEnd = kaltry::ScanFrameEndPlain(block.get(), now, plain);
            int32_t wideEnd = kaltry::ScanFrameEndWide(block.get(), now, wide);
            ASSERT_EQ(wideEnd, plainEnd) << "length " << length << " at " << now << " in pieces of " << piece;
            ASSERT_EQ(wide.next, plain.next);
            ASSERT_EQ(wide.sum, plain.sum);
            ASSERT_EQ(wide.sum, PlainSum(text, wide.next));
            if (wideEnd >= 0) break;
        }
    }
}

// The searches the receive path calls (ScanFrameEnd, ScanFrameEndFromStart
// and FindFrameEnd) give the same whether the wide form may run or not.
TEST(FrameEndForms, SameWithAndWithoutSse2) {
    std::mt19937 random(140);
    for (int n = 0; n < 2000; ++n) {
        std::string text(random() % (kCapacity + 1), '5');
        for (char& c : text) c = random() % 23 == 0 ? (random() % 2 ? kEtx : kCr) : static_cast<char>(random());
        const int32_t length = static_cast<int32_t>(text.size());
        Block block(text);
        ScanOutcome outcomes[2];
        ScanOutcome fresh[2];
        int32_t found[2];
        for (int plain = 0; plain < 2; ++plain) {
            kaltry::ForcePlainCharacterRoutines(plain == 1);
            kaltry::FrameScan scan{0, 0};
            outcomes[plain].end = kaltry::ScanFrameEnd(block.get(), length, scan);
            outcomes[plain].scan = scan;
            found[plain] = kaltry::FindFrameEnd(block.get(), length / 4, length);
            // A new collection's search, handed the scan of an older one.
            kaltry::FrameScan stale{length / 2, 77};
            fresh[plain].end = kaltry::ScanFrameEndFromStart(block.get(), length, stale);
            fresh[plain].scan = stale;
        }
        kaltry::ForcePlainCharacterRoutines(false);
        ASSERT_EQ(outcomes[0].end, outcomes[1].end);
        ASSERT_EQ(outcomes[0].scan.next, outcomes[1].scan.next);
        ASSERT_EQ(outcomes[0].scan.sum, outcomes[1].scan.sum);
        for (const ScanOutcome& outcome : fresh) {
            ASSERT_EQ(outcome.end, outcomes[0].end) << "length " << length;
            ASSERT_EQ(outcome.scan.next, outcomes[0].scan.next);
            ASSERT_EQ(outcome.scan.sum, outcomes[0].scan.sum);
        }
        ASSERT_EQ(found[0], found[1]);
    }
}

// --- the groups of four digits ------------------------------------------------

constexpr uint8_t kUntouched = 0xA5;
constexpr size_t kAreaBytes = 2 * kaltry::kWordAreaValues + 8;

struct Stored {
    bool result;
    std::vector<uint8_t> area;
};

// Groups of digits (the last character is the one after the last group)
// converted by one form into an area filled with kUntouched.
Stored StoreWith(bool wide, const std::string& digitsAndNext) {
    Block block(digitsAndNext);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(block.get());
    const uint8_t* stop = at + digitsAndNext.size() - 1;
    Stored stored{false, std::vector<uint8_t>(kAreaBytes, kUntouched)};
    stored.result = wide ? kaltry::StoreWordGroupsWide(at, stop, stored.area.data())
                         : kaltry::StoreWordGroupsPlain(at, stop, stored.area.data());
    return stored;
}

::testing::AssertionResult SameStores(const std::string& digitsAndNext) {
    Stored plain = StoreWith(false, digitsAndNext);
    Stored wide = StoreWith(true, digitsAndNext);
    if (plain.result == wide.result && plain.area == wide.area) return ::testing::AssertionSuccess();
    size_t first = 0;
    while (first < kAreaBytes && plain.area[first] == wide.area[first]) ++first;
    return ::testing::AssertionFailure() << digitsAndNext.size() - 1 << " digits: plain " << plain.result << ", wide "
                                         << wide.result << ", first different byte " << first;
}

std::string Digits(std::mt19937& random, size_t count) {
    static const char digits[] = "0123456789ABCDEFabcdef";
    std::string text(count, '0');
    for (char& c : text) c = digits[random() % 22];
    return text;
}

class WideGroups : public SkipWithoutSse2 {};

// Every byte value in every place of a chunk and of the last groups, for
// every group count up to a few chunks: a value the plain form takes as a
// digit is one for the wide form, and the two stop at the same group having
// stored the same groups.
TEST_F(WideGroups, EveryCharacterInEveryPlace) {
    std::mt19937 random(4);
    int compared = 0;
    for (size_t groups = 0; groups <= 13; ++groups) {
        std::string text = Digits(random, 4 * groups) + "5";
        for (size_t place = 0; place < text.size(); ++place) {
            for (int c = 0; c < 256; ++c) {
                std::string changed = text;
                changed[place] = static_cast<char>(c);
                ASSERT_TRUE(SameStores(changed)) << "character " << c << " at " << place;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 50000);
}

// Every group count up to the receive path's word area, both cases, a bad
// character or an ETX after the groups in many places, and an ETX as the
// character after the last group.
TEST_F(WideGroups, EveryLengthAndBadDigitsAnywhere) {
    std::mt19937 random(40);
    for (size_t groups = 0; groups <= static_cast<size_t>(kaltry::kWordAreaValues); ++groups) {
        std::string digits = Digits(random, 4 * groups);
        ASSERT_TRUE(SameStores(digits + "7"));
        ASSERT_TRUE(SameStores(digits + std::string(1, kEtx)));
        ASSERT_TRUE(SameStores(digits + std::string(1, '\0')));
        for (int n = 0; n < 12 && !digits.empty(); ++n) {
            std::string bad = digits + "7";
            bad[random() % digits.size()] = "G\x03\r\0/:@`g \xB0"[random() % 11];
            ASSERT_TRUE(SameStores(bad)) << groups << " groups";
        }
    }
}

// Many generated groups with a few bad characters: the whole area agrees.
TEST_F(WideGroups, GeneratedGroups) {
    std::mt19937 random(400);
    for (int n = 0; n < 20000; ++n) {
        std::string text = Digits(random, 4 * (random() % 80)) + "C";
        if (random() % 3 == 0) text[random() % text.size()] = static_cast<char>(random());
        ASSERT_TRUE(SameStores(text));
    }
}

// --- the marker ---------------------------------------------------------------

class WideMarker : public SkipWithoutSse2 {};

// "OK", "ER", a lone "O" or "E" and a NUL in every place of texts of every
// length up to a few chunks, and generated texts: the wide search stops
// where the plain one does and names the same marker.
TEST_F(WideMarker, SameStopAsThePlainSearch) {
    std::mt19937 random(1414);
    const char* pieces[] = {"OK", "ER", "O", "E", "K", "R", "", "OE", "EO"};  // the empty one stands for a NUL
    int compared = 0;
    for (int32_t length = 0; length <= 40; ++length) {
        for (int32_t place = -1; place < length; ++place) {
            for (int piece = 0; piece < 9; ++piece) {
                std::string text(static_cast<size_t>(length), '0');
                for (int32_t i = 0; i < length; ++i)
                    text[static_cast<size_t>(i)] =
                        "\x02"
                        "01ABCDFxk"[i % 10];
                if (place >= 0) {
                    const std::string what = piece == 6 ? std::string(1, '\0') : std::string(pieces[piece]);
                    text.replace(static_cast<size_t>(place), std::min(what.size(), text.size() - place), what, 0,
                                 std::min(what.size(), text.size() - place));
                }
                Block plainText(text, 1);
                Block wideText(text, 1);
                kaltry::AnswerMark plainMark = kaltry::AnswerMark::kNone;
                kaltry::AnswerMark wideMark = kaltry::AnswerMark::kOk;
                char* plain = kaltry::AfterMarker(plainText.get(), &plainMark);
                char* wide = kaltry::AfterMarkerWide(wideText.get(), length, &wideMark);
                ASSERT_EQ(wide - wideText.get(), plain - plainText.get()) << "length " << length << " place " << place;
                ASSERT_EQ(wideMark, plainMark) << "length " << length << " place " << place;
                ++compared;
            }
        }
    }
    for (int n = 0; n < 20000; ++n) {
        std::string text(random() % (kCapacity + 1), 'x');
        for (char& c : text)
            c = "OKERoker\x02\x03"
                "01"[random() % 12];
        if (random() % 4 == 0 && !text.empty()) text[random() % text.size()] = '\0';
        const int32_t length = static_cast<int32_t>(text.size());
        Block plainText(text, 1);
        Block wideText(text, 1);
        kaltry::AnswerMark plainMark = kaltry::AnswerMark::kNone;
        kaltry::AnswerMark wideMark = kaltry::AnswerMark::kOk;
        char* plain = kaltry::AfterMarker(plainText.get(), &plainMark);
        char* wide = kaltry::AfterMarkerWide(wideText.get(), length, &wideMark);
        ASSERT_EQ(wide - wideText.get(), plain - plainText.get());
        ASSERT_EQ(wideMark, plainMark);
        ++compared;
    }
    EXPECT_GT(compared, 25000);
}

// The one-pass word decode gives the plain decode's outcome with either
// form, for common answers of every length and answers with a bad digit.
TEST(WordDecodeForms, SameWithAndWithoutSse2) {
    std::mt19937 random(44);
    for (int n = 0; n < 3000; ++n) {
        std::string body = "0101OK" + Digits(random, 4 * (random() % (kaltry::kWordAreaValues / 2)));
        if (random() % 4 == 0) body[6 + random() % (body.size() - 5)] = "Gx\x03 "[random() % 4];
        std::string answer = FrameWithSum(body);
        const int32_t length = static_cast<int32_t>(answer.size());
        const int32_t end = kaltry::FindFrameEnd(answer.data(), 0, length);
        std::vector<uint8_t> areas[2];
        std::string texts[2];
        int16_t results[2];
        int32_t flags[2];
        for (int plain = 0; plain < 2; ++plain) {
            kaltry::ForcePlainCharacterRoutines(plain == 1);
            Block block(answer, 1);
            areas[plain].assign(kAreaBytes, kUntouched);
            results[plain] = kaltry::DecodeWordResponseEndingAt(
                block.get(), length, end, reinterpret_cast<uint16_t*>(areas[plain].data()), &flags[plain]);
            texts[plain].assign(block.get(), block.size);
        }
        kaltry::ForcePlainCharacterRoutines(false);
        ASSERT_EQ(results[0], results[1]);
        ASSERT_EQ(flags[0], flags[1]);
        ASSERT_EQ(areas[0], areas[1]);
        ASSERT_EQ(texts[0], texts[1]);
    }
}

}  // namespace
