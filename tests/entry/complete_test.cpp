// CompleteRequest against the whole status table, linked directly with the
// host emulation's region library.

#include <gtest/gtest.h>

#include <cstring>

#include "host/complete.h"
#include "hostemu/recorder.h"
#include "hostemu/reset.h"

namespace kaltry {
namespace {

int completions = 0;

int32_t KALTRY_CALL CountCompletion(RequestBlock*) {
    ++completions;
    return 77;
}

struct MapCase {
    int32_t status;
    uint16_t hostError;
    int reports;
};

// Every row of the table, then statuses that have none.
const MapCase kMapCases[] = {
    {325, 0x2008, 0}, {258, 0x2008, 0}, {320, 0x2006, 0}, {10, 0x4015, 0},  {259, 0x2008, 0}, {260, 0x2001, 0},
    {261, 0x2004, 0}, {262, 0x2004, 0}, {321, 0x2004, 0}, {324, 0x4015, 0}, {263, 0x2007, 0}, {0, 0, 0},
    {257, 0x2008, 1}, {18, 0x2008, 1},  {-1, 0x2008, 1},  {15, 0x2008, 1},  {21, 0x2008, 1},  {0x7FFFFFFF, 0x2008, 1},
};

TEST(CompleteRequest, TranslatesEveryStatus) {
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.status);
        hostemu::ResetHostEmulation();
        completions = 0;
        RequestBlock request;
        std::memset(&request, 0xA5, sizeof request);
        request.status = c.status;
        request.busy = 1;
        request.onComplete = &CountCompletion;
        EXPECT_EQ(CompleteRequest(&request), 77);
        EXPECT_EQ(+request.status, c.status) << "the status itself stays for the host to read";
        EXPECT_EQ(+request.hostError, c.hostError);
        EXPECT_EQ(+request.errorDetail, 0);
        EXPECT_EQ(+request.busy, 0);
        EXPECT_EQ(+request.stamp, 0u) << "no service routine: ElapsedSince gives 0";
        EXPECT_EQ(completions, 1);
        ASSERT_EQ(hostemu::ReportCount(), c.reports);
        if (c.reports == 1) {
            EXPECT_EQ(hostemu::ReportAt(0)->address, &request);
            EXPECT_EQ(+hostemu::ReportAt(0)->fields.hostError, 8200) << "the report sees the host error";
        }
    }
}

// A good request takes the short way through CompleteRequest, any other the
// long one; the long one given a good request must leave the same record,
// and both call onComplete once.
TEST(CompleteRequest, TheShortWayLeavesWhatTheLongOneLeaves) {
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.status);
        RequestBlock viaShort;
        RequestBlock viaLong;
        for (RequestBlock* request : {&viaShort, &viaLong}) {
            std::memset(request, 0x5A, sizeof *request);
            request->status = c.status;
            request->busy = 1;
            request->onComplete = &CountCompletion;
        }
        hostemu::ResetHostEmulation();
        completions = 0;
        EXPECT_EQ(CompleteRequest(&viaShort), 77);
        int reports = hostemu::ReportCount();
        hostemu::ResetHostEmulation();
        EXPECT_EQ(CompleteFailedRequest(&viaLong), 77);
        EXPECT_EQ(hostemu::ReportCount(), reports);
        EXPECT_EQ(completions, 2);
        EXPECT_EQ(std::memcmp(&viaShort, &viaLong, sizeof viaShort), 0);
    }
}

TEST(CompleteRequest, TableEndsWithMinusOne) {
    int rows = 0;
    while (errorMap[rows].status != -1) ++rows;
    EXPECT_EQ(rows, 11);
}

}  // namespace
}  // namespace kaltry
