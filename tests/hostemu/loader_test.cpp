// Loading the driver library: refused and accepted loads, and a reload that
// gives a driver in its state after load.
#include <gtest/gtest.h>

#include <cstring>

#include "host/records.h"
#include "hostemu/host_service.h"
#include "hostemu/loader.h"
#include "hostemu/recorder.h"
#include "hostemu/reset.h"
#include "hostemu/serial_layer.h"

namespace {

using hostemu::LoadOutcome;

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { hostemu::ResetHostEmulation(); }
    void TearDown() override {
        hostemu::UnloadDriverLibrary(&library);
        hostemu::ResetHostEmulation();
    }

    int32_t Submit(int8_t kind, int16_t port = 0, void* data = nullptr) {
        RequestBlock request{};
        request.kind = kind;
        request.port = port;
        request.data = data;
        return library.driver(&request);
    }

    void Initialise() {
        HostServiceRoutine service = &HostService;
        uint32_t block[2] = {0, 0};
        std::memcpy(&block[0], &service, sizeof service);
        Submit(0, 0, block);
    }

    hostemu::DriverLibrary library{};
};

TEST_F(LoaderTest, StartUpDecidesOnTheLowSixteenBits) {
    struct Case {
        int32_t serialDrivers;
        LoadOutcome outcome;
    };
    const Case cases[] = {
        {1, LoadOutcome::kLoaded},
        {-1, LoadOutcome::kLoaded},
        {0x10001, LoadOutcome::kLoaded},
        {0, LoadOutcome::kRefused},
        {0x10000, LoadOutcome::kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SerialDriversOpen answers " << c.serialDrivers);
        hostemu::ResetHostEmulation();
        hostemu::SetSerialDriversOpenResult(c.serialDrivers);
        LoadOutcome outcome = hostemu::LoadDriverLibrary(KALTRY_LIBRARY_PATH, &library);
        EXPECT_EQ(outcome, c.outcome) << library.error;
        EXPECT_EQ(hostemu::SerialLayer().openCalls, 1);
        EXPECT_EQ(hostemu::SerialLayer().lastOpenArguments[0], 0);
        if (c.outcome == LoadOutcome::kRefused) {
            EXPECT_EQ(library.handle, nullptr);
            EXPECT_EQ(library.driver, nullptr);
            EXPECT_FALSE(hostemu::LibraryResident(KALTRY_LIBRARY_PATH)) << "a refused library is unloaded";
            ASSERT_EQ(hostemu::MessageBoxCount(), 1);
            EXPECT_STREQ(hostemu::MessageBoxAt(0)->text, "Cannot find serial drivers\n");
            EXPECT_STREQ(hostemu::MessageBoxAt(0)->caption, "Error");
            EXPECT_EQ(hostemu::MessageBoxAt(0)->type, hostemu::kMbOk);
        } else {
            EXPECT_NE(library.driver, nullptr);
            EXPECT_TRUE(hostemu::LibraryResident(KALTRY_LIBRARY_PATH));
            EXPECT_EQ(hostemu::MessageBoxCount(), 0);
        }
        hostemu::UnloadDriverLibrary(&library);
        EXPECT_FALSE(hostemu::LibraryResident(KALTRY_LIBRARY_PATH));
    }
}

TEST_F(LoaderTest, LibrariesThatCannotServeFail) {
    EXPECT_EQ(hostemu::LoadDriverLibrary("/nonexistent/libkaltry.so", &library), LoadOutcome::kOpenFailed);
    EXPECT_NE(std::strstr(library.error, "/nonexistent/libkaltry.so"), nullptr) << library.error;
    EXPECT_EQ(hostemu::LoadDriverLibrary(KALTRY_HOSTEMU_LIBRARY_PATH, &library), LoadOutcome::kEntryMissing);
    EXPECT_NE(std::strstr(library.error, "Driver"), nullptr) << library.error;
    EXPECT_EQ(library.handle, nullptr);
    EXPECT_EQ(hostemu::SerialLayer().openCalls, 0);
}

// The driver keeps its state in the library's globals; unloading really
// takes the library out of the process, so the next load starts afresh.
TEST_F(LoaderTest, ReloadGivesADriverInItsStateAfterLoad) {
    ASSERT_EQ(hostemu::LoadDriverLibrary(KALTRY_LIBRARY_PATH, &library), LoadOutcome::kLoaded);
    Initialise();
    // Two releases after one attachment: the layer is closed once, and the
    // attachment count goes below zero.
    EXPECT_EQ(static_cast<int16_t>(Submit(22)), 1);
    EXPECT_EQ(static_cast<int16_t>(Submit(22)), 1);
    EXPECT_EQ(hostemu::SerialLayer().closeCalls, 1);
    int stampsBefore = hostemu::CountServiceCalls(hostemu::kTimeStamp);
    Submit(4, 31);  // a port-bound kind is stamped through the installed routine
    EXPECT_EQ(hostemu::CountServiceCalls(hostemu::kTimeStamp), stampsBefore + 1);

    hostemu::UnloadDriverLibrary(&library);
    ASSERT_FALSE(hostemu::LibraryResident(KALTRY_LIBRARY_PATH));
    ASSERT_EQ(hostemu::LoadDriverLibrary(KALTRY_LIBRARY_PATH, &library), LoadOutcome::kLoaded);

    // No service routine after the reload: the stamp is not asked for.
    hostemu::ClearServiceCalls();
    Submit(4, 31);
    EXPECT_EQ(hostemu::ServiceCallCount(), 0);
    // The attachment count is 1 again, so a release closes the layer.
    EXPECT_EQ(hostemu::SerialLayer().openCalls, 2);
    Submit(22);
    EXPECT_EQ(hostemu::SerialLayer().closeCalls, 2);
    Submit(22);
    EXPECT_EQ(hostemu::SerialLayer().closeCalls, 2);
}

}  // namespace
