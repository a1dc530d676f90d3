// The SSE2 routines called from a stack at every 4-byte alignment: a 32-bit
// Windows caller keeps the stack only 4-byte aligned, and so may a Linux host
// built with a smaller stack boundary than the ABI's. This file is compiled
// that way (tests/CMakeLists.txt); a routine that kept its vector values in
// 16-byte slots of a stack it did not align itself would fault here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "codec/cpu_features.h"
#include "codec/frame_end.h"
#include "codec/parse.h"
#include "codec/wide_frame.h"
#include "codec/word_groups.h"
#include "tests/codec/frames.h"

namespace {

// The stack pointer's alignment (mod 16) at each call made below.
std::set<uintptr_t> alignmentsSeen;

inline uintptr_t StackPointer() {
    uintptr_t esp;
    asm volatile("mov %%esp, %0" : "=r"(esp));
    return esp;
}

// Calls routine with pad bytes more on the stack than the caller had: with a
// 4-byte boundary, pads of 0, 4, 8 and 12 meet every alignment.
template <typename Routine>
__attribute__((noinline)) auto CallWithPad(int pad, Routine routine) {
    volatile char* room = static_cast<volatile char*>(__builtin_alloca(static_cast<size_t>(pad) + 1));
    room[0] = 0;
    alignmentsSeen.insert(StackPointer() % 16);
    return routine();
}

const std::string kAnswer = codec_test::FrameWithSum(
    "0101OK0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF01234567");

const std::string kShortAnswer = codec_test::FrameWithSum("0101OK0123ABCD");

TEST(MisalignedStack, TheWideRoutinesRunAtEveryStackAlignment) {
#if !defined(KALTRY_SMALL_STACK_BOUNDARY)
    GTEST_SKIP() << "built with the usual stack boundary";
#endif
    if (!kaltry::HasSse2()) GTEST_SKIP() << "no SSE2 on this processor";
    alignmentsSeen.clear();
    const int32_t length = static_cast<int32_t>(kAnswer.size());
    for (int pad = 0; pad < 16; pad += 4) {
        SCOPED_TRACE(pad);
        kaltry::FrameScan wide{0, 0};
        kaltry::FrameScan plain{0, 0};
        int32_t end = CallWithPad(pad, [&] { return kaltry::ScanFrameEndWide(kAnswer.data(), length, wide); });
        EXPECT_EQ(end, kaltry::ScanFrameEndPlain(kAnswer.data(), length, plain));
        EXPECT_EQ(wide.sum, plain.sum);
        // An answer of two words is searched in the two chunks it spans.
        const int32_t shortLength = static_cast<int32_t>(kShortAnswer.size());
        kaltry::FrameScan shortWide{0, 0};
        kaltry::FrameScan shortPlain{0, 0};
        EXPECT_EQ(
            CallWithPad(pad, [&] { return kaltry::ScanFrameEndWide(kShortAnswer.data(), shortLength, shortWide); }),
            kaltry::ScanFrameEndPlain(kShortAnswer.data(), shortLength, shortPlain));
        EXPECT_EQ(shortWide.sum, shortPlain.sum);

        std::string text = kAnswer;
        kaltry::AnswerMark wideMark;
        kaltry::AnswerMark plainMark;
        char* after = CallWithPad(pad, [&] { return kaltry::AfterMarkerWide(&text[0], length, &wideMark); });
        EXPECT_EQ(after, kaltry::AfterMarker(&text[0], &plainMark));
        EXPECT_EQ(wideMark, plainMark);

        uint8_t wideOut[2 * 64] = {};
        uint8_t plainOut[2 * 64] = {};
        std::string wideText = kAnswer;
        std::string plainText = kAnswer;
        int32_t wideGroups =
            CallWithPad(pad, [&] { return kaltry::StoreCommonWordsWide(&wideText[0], length, end, wideOut); });
        EXPECT_EQ(wideGroups, kaltry::StoreCommonWordsPlain(&plainText[0], end, plainOut));
        EXPECT_EQ(std::memcmp(wideOut, plainOut, sizeof wideOut), 0);

        const uint8_t* data = reinterpret_cast<const uint8_t*>(kAnswer.data()) + 7;
        bool stored = CallWithPad(pad, [&] { return kaltry::StoreWordGroupsWide(data, data + 16, wideOut); });
        EXPECT_EQ(stored, kaltry::StoreWordGroupsPlain(data, data + 16, plainOut));

        const uint8_t words[2 * 20] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFF, 0x00,
                                       0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0};
        char wideDigits[4 * 20];
        char plainDigits[4 * 20];
        uint32_t wideSum = CallWithPad(pad, [&] { return kaltry::WriteWordDigits(wideDigits, words, 19); });
        EXPECT_EQ(wideSum, kaltry::WriteWordDigitsPlain(plainDigits, words, 19));
        EXPECT_EQ(std::string(wideDigits, 4 * 19), std::string(plainDigits, 4 * 19));

        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(kAnswer.data());
        uint32_t sum = CallWithPad(pad, [&] { return kaltry::WideByteSum(bytes, length); });
        uint32_t expected = 0;
        for (int32_t i = 0; i < length; ++i) expected += bytes[i];
        EXPECT_EQ(sum, expected);
    }
    EXPECT_EQ(alignmentsSeen.size(), 4u) << "the pads did not meet every alignment";
}

}  // namespace
