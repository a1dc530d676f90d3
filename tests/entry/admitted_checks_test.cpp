// The checks a read or write meets on its short way into the driver, against
// the general ones every request meets: the same answer for every kind,
// data type, count and block.
#include <gtest/gtest.h>

#include "entry/host_input.h"
#include "port/units.h"

namespace kaltry {
namespace {

// Kinds 4, 5, 17, 20 and 21 and no others, whatever the byte holds.
TEST(AdmittedChecks, TheAdmittedKindsAreExactlyTheReadsWritesAndUnitChecks) {
    for (int value = -128; value <= 127; ++value) {
        int8_t kind = static_cast<int8_t>(value);
        bool expected = value == 4 || value == 5 || value == 17 || value == 20 || value == 21;
        EXPECT_EQ(IsAdmittedKind(kind), expected) << "kind " << value;
    }
}

// Every combination of the fields the checks read, for every kind: the
// admitted check agrees with the general one on the admitted kinds, and no
// other kind is said to move values through its block.
TEST(AdmittedChecks, TheBlockCheckAgreesWithTheGeneralOne) {
    static uint16_t block[32];
    const int8_t dataTypes[] = {0, 1, 2, 6, 7, 8, -1, 127};
    const int16_t counts[] = {0, 1, 2, 35, -1, -32768, 32767};
    int compared = 0;
    for (int value = -128; value <= 127; ++value) {
        for (int8_t dataType : dataTypes) {
            for (int16_t count : counts) {
                for (bool null : {false, true}) {
                    RequestBlock request{};
                    request.kind = static_cast<int8_t>(value);
                    request.dataType = dataType;
                    request.count = count;
                    request.data = null ? nullptr : block;
                    SCOPED_TRACE(::testing::Message() << "kind " << value << " type " << +dataType << " count " << count
                                                      << " null " << null);
                    if (IsAdmittedKind(request.kind)) {
                        EXPECT_EQ(AdmittedInputUnusable(&request), HostInputUnusable(&request));
                        ++compared;
                    } else if (value != 1 && value != 0 && value != 3 && value != 9 && value != 13 && value != 14 &&
                               value != 16 && value != 30) {
                        // Kinds that never need their block for values.
                        EXPECT_FALSE(MovesThroughDataBlock(&request));
                        EXPECT_FALSE(HostInputUnusable(&request));
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 5 * 8 * 7 * 2);
}

struct BlockCase {
    const char* name;
    int8_t kind;
    int8_t dataType;
    int16_t count;
    bool unusableWithoutBlock;
};

// A text read fills 40 bytes whatever its count; bits and words move values
// only when there is at least one; a unit check and other data types need
// no block.
const BlockCase kBlockCases[] = {
    {"WordRead", 4, 1, 2, true},   {"WordReadOfNone", 4, 1, 0, false},  {"BitReadSecond", 20, 0, 1, true},
    {"TextRead", 4, 7, 0, true},   {"TextReadSecond", 20, 7, -5, true}, {"TextWrite", 5, 7, 4, false},
    {"WordWrite", 5, 1, 1, true},  {"BitWriteSecond", 21, 0, 9, true},  {"NegativeCount", 5, 1, -1, false},
    {"OtherType", 4, 3, 4, false}, {"UnitCheck", 17, 1, 1, false},
};

TEST(AdmittedChecks, WhichRequestsNeedTheirBlock) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.name);
        RequestBlock request{};
        request.kind = c.kind;
        request.dataType = c.dataType;
        request.count = c.count;
        EXPECT_EQ(AdmittedInputUnusable(&request), c.unusableWithoutBlock);
        uint16_t block[32] = {};
        request.data = block;
        EXPECT_FALSE(AdmittedInputUnusable(&request));
    }
}

}  // namespace
}  // namespace kaltry
