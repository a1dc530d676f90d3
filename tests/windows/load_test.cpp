// KALTRY.dll under the Windows loader: Driver at ordinal 2 and by name, the
// start-up step in DllMain with the serial-driver layer attached, and the
// refused load with its message box (user32's, answered by the capture).
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>

#include "host/records.h"
#include "hostemu/recorder.h"
#include "hostemu/reset.h"
#include "hostemu/serial_layer.h"
#include "win_calls.h"

namespace kaltry::windows_test {
namespace {

constexpr char kDll[] = "KALTRY.dll";

// ExportAt hands back an untyped pointer and nothing checks the cast, so this signature and
// calling convention must match the exported routine.
typedef int32_t(KALTRY_CALL* DriverRoutine)(RequestBlock* request);

// Holds at most one load per test: module_ is non-null exactly while a load is still to be freed,
// and TearDown frees it even when an ASSERT ends the test early.
class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        // Windows runs a DLL's start-up only when it is first mapped, so a copy still resident
        // would make the next load skip DllMain and leave the open count at 0.
        ASSERT_FALSE(Resident(kDll)) << "an earlier test left the driver loaded";
        hostemu::ResetHostEmulation();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeDll(module_);
        EXPECT_FALSE(Resident(kDll));
        // The reset follows the free, so that anything recorded during unloading is cleared too.
        hostemu::ResetHostEmulation();
    }
    void* Load() {
        module_ = LoadDll(kDll, &error_);
        return module_;
    }
    void Unload() {
        FreeDll(module_);
        // Without this, TearDown would free the same handle a second time.
        module_ = nullptr;
    }

    void* module_ = nullptr;
    unsigned long error_ = 0;
};

TEST_F(Loader, FindsDriverAtOrdinal2AndByNameAndNoOtherEntry) {
    ASSERT_NE(Load(), nullptr) << "error " << error_;
    void* byOrdinal = ExportAt(module_, 2);
    EXPECT_NE(byOrdinal, nullptr);
    EXPECT_EQ(byOrdinal, ExportNamed(module_, "Driver"));
    EXPECT_EQ(ExportNamed(module_, "LibraryStartup"), nullptr) << "DllMain runs the start-up on Windows";
    EXPECT_EQ(ExportNamed(module_, "DllMain"), nullptr);
    EXPECT_EQ(ExportAt(module_, 1), nullptr);
}

TEST_F(Loader, AttachesTheSerialDriverLayerOnceInDllMain) {
    ASSERT_NE(Load(), nullptr) << "error " << error_;
    hostemu::SerialLayerState layer = hostemu::SerialLayer();
    EXPECT_EQ(layer.openCalls, 1);
    for (int32_t argument : layer.lastOpenArguments) EXPECT_EQ(argument, 0);
    EXPECT_EQ(hostemu::MessageBoxCount(), 0);
}

// The driver's state goes with the module: a second load starts afresh.
TEST_F(Loader, AReloadAttachesAndReleasesAgain) {
    for (int load = 1; load <= 2; ++load) {
        ASSERT_NE(Load(), nullptr) << "error " << error_;
        DriverRoutine driver = reinterpret_cast<DriverRoutine>(ExportAt(module_, 2));
        ASSERT_NE(driver, nullptr);
        // The second request finds nothing left to release: it is answered the same way, but the
        // close count checked below does not rise.
        for (int i = 0; i < 2; ++i) {
            RequestBlock release;
            std::memset(&release, 0, sizeof release);
            release.kind = 22;
            // Just the low 16 bits carry the answer; the upper half is masked off.
            EXPECT_EQ(driver(&release) & 0xFFFF, 1);
            EXPECT_EQ(release.busy, 1);
        }
        // The recorder is not reset between the two loads, so its totals run on: 1 after the first
        // load, 2 after the second.
        EXPECT_EQ(hostemu::SerialLayer().openCalls, load);
        EXPECT_EQ(hostemu::SerialLayer().closeCalls, load) << "one release per attachment";
        Unload();
        EXPECT_FALSE(Resident(kDll));
    }
}

struct StartupCase {
    const char* name;
    int32_t serialDriversResult;
    bool loads;
};

// Names the case in test listings.
void PrintTo(const StartupCase& entry, std::ostream* out) { *out << entry.name; }

// The low 16 bits decide: 0x7FFF0001 ends in 0x0001 and loads, while 0x10000 is non-zero as a
// whole but ends in 0x0000 and is refused.
const StartupCase kStartupCases[] = {
    {"Attached", 1, true},
    {"AttachedInTheLowBits", 0x7FFF0001, true},
    {"Missing", 0, false},
    {"MissingInTheLowBits", 0x10000, false},
};

class Startup : public Loader, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(Startup, LoadsOrIsRefusedWithTheMessage) {
    // Has to precede Load, because DllMain makes the open call during the load itself.
    hostemu::SetSerialDriversOpenResult(GetParam().serialDriversResult);
    void* module = Load();
    EXPECT_EQ(hostemu::SerialLayer().openCalls, 1);
    if (GetParam().loads) {
        EXPECT_NE(module, nullptr) << "error " << error_;
        EXPECT_EQ(hostemu::MessageBoxCount(), 0);
        return;
    }
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error_, kErrorDllInitFailed);
    EXPECT_FALSE(Resident(kDll));
    // Fatal on a mismatch, so that box 0 is read only when it was recorded.
    ASSERT_EQ(hostemu::MessageBoxCount(), 1);
    const hostemu::MessageBoxRecord* box = hostemu::MessageBoxAt(0);
    EXPECT_STREQ(box->text, "Cannot find serial drivers\n");
    EXPECT_STREQ(box->caption, "Error");
    EXPECT_EQ(box->type, hostemu::kMbOk);
    EXPECT_EQ(box->owner, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, Startup, ::testing::ValuesIn(kStartupCases),
                         [](const ::testing::TestParamInfo<StartupCase>& param) { return param.param.name; });

}  // namespace
}  // namespace kaltry::windows_test
