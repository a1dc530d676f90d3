// Checks of the DLL files as built, read from the files themselves: what a
// Windows loader sees in their headers, export and import tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "pe_image.h"
#include "test_paths.h"

namespace kaltry::windows_test {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kImageDll = 0x2000;
// ReadPeImage accepts no other magic, so a 64-bit image (0x20B) already fails the check of valid.
constexpr uint16_t kPe32 = 0x10B;

// The region library's ordinal table.
struct RegionRoutine {
    uint16_t ordinal;
    const char* name;
};
// Two tests share this table: KALTRY.dll must import exactly these ordinals, and QvRegion.dll must
// export each under the given name. A routine added to the driver's imports needs a row here,
// while further exports of QvRegion.dll do no harm.
constexpr RegionRoutine kRegionTable[] = {
    {13, "ReportRequestError"}, {20, "QueueAppend"},        {21, "QueueTakeFirst"},
    {22, "QueueRemove"},        {23, "QueueCount"},         {24, "QueueFirst"},
    {25, "QueueNext"},          {30, "SerialDriversOpen"},  {31, "SerialDriversClose"},
    {33, "ChannelOpen"},        {34, "ChannelSetReceiver"}, {35, "ChannelCheck"},
    {37, "ChannelRead"},        {38, "ChannelWrite"},       {48, "ChannelRequest"},
    {62, "ParameterGetInt"},
};

// DLLs that every Windows installation has.
const std::set<std::string> kSystemDlls = {"kernel32.dll", "user32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll"};

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF,
// which a plain char above 0x7F could become.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Ignores case, as Windows does for DLL names, so "KERNEL32.dll" is found as "kernel32.dll". The
// result points into image.imports, is null when nothing matches, and is good only while the image
// lives unchanged.
const PeImportedDll* ImportOf(const PeImage& image, const std::string& dll) {
    for (const PeImportedDll& entry : image.imports) {
        if (Lower(entry.name) == Lower(dll)) return &entry;
    }
    return nullptr;
}

// Routine names are compared exactly, since Windows looks exports up with case. Entries by ordinal
// carry no name and are passed over.
bool ImportsByName(const PeImportedDll& dll, const std::string& routine) {
    for (const PeImport& entry : dll.entries) {
        if (!entry.byOrdinal && entry.name == routine) return true;
    }
    return false;
}

class DllFile : public ::testing::TestWithParam<const char*> {};

TEST_P(DllFile, IsA32BitWindowsDll) {
    PeImage image = ReadPeImage(BesideProgram(GetParam()));
    ASSERT_TRUE(image.valid) << image.error;
    EXPECT_EQ(image.machine, kMachineI386);
    EXPECT_EQ(image.optionalMagic, kPe32);
    EXPECT_NE(image.characteristics & kImageDll, 0);
    EXPECT_EQ(Lower(image.exportName), Lower(GetParam()));
}

TEST_P(DllFile, NeedsNoRuntimeDllOfTheCompiler) {
    PeImage image = ReadPeImage(BesideProgram(GetParam()));
    ASSERT_TRUE(image.valid) << image.error;
    for (const PeImportedDll& dll : image.imports) {
        std::string name = Lower(dll.name);
        // The set is spelt in lower case, hence the lowered name. The region library is the one
        // permitted import from outside the system.
        EXPECT_TRUE(kSystemDlls.count(name) != 0 || name == "qvregion.dll") << GetParam() << " imports " << dll.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Built, DllFile, ::testing::Values("KALTRY.dll", "QvRegion.dll"));

TEST(KaltryDll, ExportsDriverByNameAtOrdinal2AndNothingElse) {
    PeImage image = ReadPeImage(BesideProgram("KALTRY.dll"));
    ASSERT_TRUE(image.valid) << image.error;
    // Fatal, because the checks below index the first export.
    ASSERT_EQ(image.exports.size(), 1u);
    EXPECT_EQ(image.exports[0].ordinal, 2u);
    EXPECT_EQ(image.exports[0].name, "Driver");
}

TEST(KaltryDll, ImportsEveryRegionRoutineFromQvRegionByOrdinalOnly) {
    PeImage image = ReadPeImage(BesideProgram("KALTRY.dll"));
    ASSERT_TRUE(image.valid) << image.error;
    const PeImportedDll* region = ImportOf(image, "QvRegion.dll");
    ASSERT_NE(region, nullptr);
    // ImportOf ignores case, so the exact spelling is checked separately.
    EXPECT_EQ(region->name, "QvRegion.dll");
    std::set<uint16_t> imported;
    for (const PeImport& entry : region->entries) {
        EXPECT_TRUE(entry.byOrdinal) << "imported by name: " << entry.name;
        // An import by name has ordinal 0, which would only blur the comparison below; it has
        // already failed the line above.
        if (entry.byOrdinal) imported.insert(entry.ordinal);
    }
    std::set<uint16_t> table;
    for (const RegionRoutine& routine : kRegionTable) table.insert(routine.ordinal);
    // Equality works both ways: a table row the driver does not import fails, and so does an
    // imported ordinal missing from the table.
    EXPECT_EQ(imported, table);
}

TEST(KaltryDll, TakesItsLockAndMessageBoxesFromWindows) {
    PeImage image = ReadPeImage(BesideProgram("KALTRY.dll"));
    ASSERT_TRUE(image.valid) << image.error;
    const PeImportedDll* kernel = ImportOf(image, "kernel32.dll");
    const PeImportedDll* user = ImportOf(image, "user32.dll");
    ASSERT_NE(kernel, nullptr);
    ASSERT_NE(user, nullptr);
    for (const char* routine : {"InitializeCriticalSection", "EnterCriticalSection", "LeaveCriticalSection"}) {
        EXPECT_TRUE(ImportsByName(*kernel, routine)) << routine;
    }
    EXPECT_TRUE(ImportsByName(*user, "MessageBoxA"));
}

TEST(QvRegionDll, ExportsEachRegionRoutineAtItsOrdinal) {
    PeImage image = ReadPeImage(BesideProgram("QvRegion.dll"));
    ASSERT_TRUE(image.valid) << image.error;
    for (const RegionRoutine& routine : kRegionTable) {
        // Searches by ordinal, not by position, because ReadPeImage leaves out unused ordinals and
        // positions shift.
        auto at = std::find_if(image.exports.begin(), image.exports.end(),
                               [&](const PeExport& entry) { return entry.ordinal == routine.ordinal; });
        ASSERT_NE(at, image.exports.end()) << "nothing at ordinal " << routine.ordinal;
        // An export without a name has an empty string here and fails as well.
        EXPECT_EQ(at->name, routine.name) << "ordinal " << routine.ordinal;
    }
}

}  // namespace
}  // namespace kaltry::windows_test
