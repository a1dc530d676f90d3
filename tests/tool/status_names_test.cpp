/*
 * Fixes the names and descriptions that go with status numbers. A number can mean different things
 * depending on where it arose, so the cases look up the same values through the general functions,
 * through those for opening a port, and with the kind of request given. The names are compared in
 * full, the longer descriptions often only in part.
 */
#include "tool/status_names.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

struct NameCase {
    int32_t status;
    const char* name;
};

TEST(StatusNames, EveryDriverStatusHasAStableName) {
    // These lookups give no request kind, and 263 then reads as for a read. A number without a
    // name is still shown, as "status-" and the number, so -5 gives two dashes.
    const NameCase cases[] = {
        {0, "ok"},
        {10, "short-write"},
        {11, "channel-check"},
        {15, "unsupported"},
        {16, "timer-failed"},
        {17, "no-port-slot"},
        {18, "bad-port"},
        {19, "not-queued"},
        {21, "no-response"},
        {22, "bad-unit"},
        {23, "unit-not-responding"},
        {24, "bad-data-type"},
        {25, "bad-register-type"},
        {26, "unit-table-full"},
        {34, "receiver-refused"},
        {257, "controller-error"},
        {261, "controller-error"},
        {263, "error-answer"},
        {320, "bad-response"},
        {325, "receive-overflow"},
        {99, "status-99"},
        {-5, "status--5"},
    };
    for (const NameCase& c : cases) EXPECT_STREQ(StatusName(c.status), c.name) << c.status;
}

TEST(StatusNames, DescriptionsSayWhatHappened) {
    // The controller's code is what the status exceeds 256 by: 261 - 256 = 5, printed as 0x05.
    EXPECT_EQ(DescribeStatus(261), "controller-error (the controller answered ER with code 0x05)");
    EXPECT_NE(DescribeStatus(21).find("did not answer"), std::string::npos);
    // At an open, the line's own failure is an errno value.
    EXPECT_TRUE(IsDeviceOpenStatus(2));
    // The table above names 25 as a register error, but at an open it counts as an errno value. 17
    // is an errno value too, yet keeps its driver meaning there.
    EXPECT_TRUE(IsDeviceOpenStatus(25));
    EXPECT_FALSE(IsDeviceOpenStatus(17));
    EXPECT_NE(DescribeOpenStatus(2).find("No such file or directory"), std::string::npos);
    EXPECT_EQ(DescribeOpenStatus(17), DescribeStatus(17));
}

// 263 is an ER answer to a read, and the controller's code 7 to a write.
TEST(StatusNames, NamesFollowTheKindOfRequest) {
    EXPECT_STREQ(StatusName(263, RequestKind::kRead), "error-answer");
    EXPECT_STREQ(StatusName(263, RequestKind::kWrite), "controller-error");
    EXPECT_STREQ(StatusName(21, RequestKind::kWrite), "no-response");
    EXPECT_EQ(FailureText(263, RequestKind::kWrite),
              "status 263, controller-error (the controller answered ER to the write, code 0x07)");
    // A search backwards from position 0 can only match at the start, so this checks the beginning
    // and leaves the rest of the sentence open.
    EXPECT_EQ(FailureText(263, RequestKind::kRead).rfind("status 263, error-answer", 0), 0u);
    EXPECT_EQ(FailureText(21, RequestKind::kRead).rfind("status 21, no-response", 0), 0u);
}

}  // namespace
}  // namespace kaltry::tool
