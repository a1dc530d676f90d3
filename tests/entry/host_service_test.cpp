// The wrappers around the host's service routine: each passes its code and
// arguments to the routine installed, and without one does nothing and
// gives its default (no timer, time stamps 0).
#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "host/service.h"

namespace kaltry {
namespace {

// One call as Recording saw it. Arguments that a service does not take stay 0, and second is as
// wide as a pointer because it holds either a number or a routine address.
struct Call {
    int32_t code;
    int32_t first;
    intptr_t second;
};

std::vector<Call> calls;

void KALTRY_CALL NoteTimer(int16_t) {}

// Variadic arguments carry no types, so the code alone decides how many are read and as what.
// Reading one that the caller did not pass, or reading it as the wrong type, is undefined
// behaviour, so a new service code needs its own case here.
int32_t KALTRY_CALL Recording(int32_t code, ...) {
    va_list args;
    va_start(args, code);
    Call call{code, 0, 0};
    switch (code) {
        case KALTRY_SERVICE_CREATE_TIMER:
            call.first = va_arg(args, int32_t);
            // The two reads stay separate statements because va_arg takes the arguments strictly
            // in the order they were passed.
            call.second = reinterpret_cast<intptr_t>(va_arg(args, PortRoutine));
            break;
        case KALTRY_SERVICE_START_TIMER:
        case KALTRY_SERVICE_ELAPSED_SINCE:
            call.first = va_arg(args, int32_t);
            call.second = static_cast<intptr_t>(va_arg(args, int32_t));
            break;
        case KALTRY_SERVICE_STOP_TIMER:
        case KALTRY_SERVICE_DELETE_TIMER: call.first = va_arg(args, int32_t); break;
        // A time stamp request has no arguments, so there is nothing to read.
        default: break;
    }
    va_end(args);
    calls.push_back(call);
    // The result differs for each code, so a wrapper that returns the answer to another service is
    // noticed: code 4 gives 1004, code 5 gives 1005.
    return 1000 + code;
}

void CallEveryWrapper(int32_t* created, uint32_t* stamp, uint32_t* elapsed) {
    *created = CreateTimer(7, &NoteTimer);
    StartTimer(3, 100);
    StopTimer(4);
    DeleteTimer(5);
    *stamp = TimeStamp();
    *elapsed = ElapsedSince(1234u);
}

TEST(HostService, WithoutARoutineEachWrapperGivesItsDefault) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Round 1: a routine was installed and then taken away again.
        InstallHostService(nullptr);
        calls.clear();
        // The starting values differ from the expected defaults of -1, 0 and 0, so a match proves
        // that the wrappers returned them.
        int32_t created = 0;
        uint32_t stamp = 1;
        uint32_t elapsed = 1;
        CallEveryWrapper(&created, &stamp, &elapsed);
        EXPECT_EQ(created, -1);
        EXPECT_EQ(stamp, 0u);
        EXPECT_EQ(elapsed, 0u);
        EXPECT_TRUE(calls.empty());
        InstallHostService(&Recording);
    }
    // The second round ends with Recording installed again, so it is removed here and later tests
    // start without a routine.
    InstallHostService(nullptr);
}

TEST(HostService, EachWrapperPassesItsCodeAndArguments) {
    InstallHostService(&Recording);
    calls.clear();
    int32_t created = 0;
    uint32_t stamp = 0;
    uint32_t elapsed = 0;
    CallEveryWrapper(&created, &stamp, &elapsed);
    // The routine goes before the first check, because a failing ASSERT_EQ returns from the test
    // at once and would otherwise leave it installed.
    InstallHostService(nullptr);
    EXPECT_EQ(created, 1000 + KALTRY_SERVICE_CREATE_TIMER);
    EXPECT_EQ(stamp, static_cast<uint32_t>(1000 + KALTRY_SERVICE_TIME_STAMP));
    EXPECT_EQ(elapsed, static_cast<uint32_t>(1000 + KALTRY_SERVICE_ELAPSED_SINCE));
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].code, KALTRY_SERVICE_CREATE_TIMER);
    EXPECT_EQ(calls[0].first, 7);
    EXPECT_EQ(calls[0].second, reinterpret_cast<intptr_t>(&NoteTimer));
    EXPECT_EQ(calls[1].code, KALTRY_SERVICE_START_TIMER);
    EXPECT_EQ(calls[1].first, 3);
    EXPECT_EQ(calls[1].second, 100);
    EXPECT_EQ(calls[2].code, KALTRY_SERVICE_STOP_TIMER);
    EXPECT_EQ(calls[2].first, 4);
    EXPECT_EQ(calls[3].code, KALTRY_SERVICE_DELETE_TIMER);
    EXPECT_EQ(calls[3].first, 5);
    EXPECT_EQ(calls[4].code, KALTRY_SERVICE_TIME_STAMP);
    EXPECT_EQ(calls[5].code, KALTRY_SERVICE_ELAPSED_SINCE);
    // ElapsedSince sends 0 as its first argument and the stamp as its second.
    EXPECT_EQ(calls[5].first, 0);
    EXPECT_EQ(calls[5].second, 1234);
}

}  // namespace
}  // namespace kaltry
