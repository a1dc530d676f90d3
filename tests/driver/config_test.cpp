// The driver information block, the register-type queries and the driver
// parameters, through Driver.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostemu/parameters.h"
#include "support/driver_host.h"

namespace kaltry {
namespace test {
namespace {

// Stores the lowest bytes of the value first: 1516 is 0x5EC, so two bytes at offset 2 become EC
// 05. Nothing checks the range, so offset plus bytes must stay within the image.
void PutLittleEndian(std::vector<uint8_t>& image, size_t offset, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The request names port -3 and no port is open, so kind 16 has to be answered without a port
// check. The driver hands back a pointer to its block rather than filling a buffer of the
// caller's.
TEST(DriverInformation, BlockReadsByteForByteBeforeAnyPortIsOpen) {
    DriverHost host;
    void* address = nullptr;
    RequestBlock request = host.Request(16).Port(-3).Data(&address);
    host.Submit(request);
    EXPECT_EQ(+request.status, 0);
    EXPECT_EQ(host.CompletionCount(request), 1);
    ASSERT_NE(address, nullptr);

    // The image starts as zeros and only the listed fields and the two texts are laid over it. The
    // comparison therefore also demands zeros in every other byte, such as those behind each text.
    std::vector<uint8_t> expected(128, 0);
    const struct {
        size_t offset;
        uint32_t value;
        int bytes;
    } fields[] = {{0, 2, 2},   {2, 1516, 2}, {4, 0, 2},     {6, 14, 2},  {8, 0, 2},
                  {10, 256, 2}, {12, 32, 2},  {14, 32, 2},   {16, 0, 2},  {18, 2, 2},
                  {20, 0, 2},   {22, 1000, 2}, {24, 0, 4},   {28, 30000, 4}};
    for (const auto& field : fields) PutLittleEndian(expected, field.offset, field.value, field.bytes);
    const char description[] = "Kaltry Driver v2.01.04.000 ";
    // The terminating NUL is left out of the copy, since the zeroed image already supplies it. The
    // blank at the end of the text does count: 27 bytes, offsets 32 to 58.
    std::memcpy(&expected[32], description, sizeof description - 1);
    std::memcpy(&expected[96], "Kaltry", 6);

    const uint8_t* block = static_cast<const uint8_t*>(address);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 128), expected);

    // The register-type table lies directly behind, 10 bytes a row.
    struct Row {
        const char* name;
        int16_t read, write, width;
    } rows[] = {{"D", 256, 256, 1}, {"I", 256, 256, 16}, {"S", 320, 0, 320}, {nullptr, -1, -1, -1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Rows start at 128, 138, 148 and 158. The name pointer takes bytes 0 to 3 and the three
        // 16-bit numbers bytes 4 to 9.
        const uint8_t* row = block + 128 + 10 * i;
        const char* name;
        int16_t numbers[3];
        // Copying four bytes presumes a build with 32-bit pointers. The values are copied out
        // instead of read through a cast pointer because rows 10 bytes apart cannot all be aligned
        // for a pointer.
        std::memcpy(&name, row, 4);
        std::memcpy(numbers, row + 4, 6);
        if (rows[i].name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, rows[i].name);
        }
        EXPECT_EQ(numbers[0], rows[i].read);
        EXPECT_EQ(numbers[1], rows[i].write);
        EXPECT_EQ(numbers[2], rows[i].width);
    }
}

struct LimitsCase {
    const char* name;
    int32_t regType;
    int8_t dataType;
    int16_t width;
    int32_t status;
    RegisterLimits expected;  // -77 marks a value the query must leave untouched
};

class RegisterLimitsQuery : public ::testing::TestWithParam<LimitsCase> {};

// A port is opened first because kind 9 goes through the port check, unlike the address text query
// below. Each case has a host of its own, so no limit carries over from one case to the next.
TEST_P(RegisterLimitsQuery, FillsTheLimits) {
    const LimitsCase& c = GetParam();
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 1);
    ASSERT_EQ(+open.status, 0);
    // All three fields start at the marker value, so a field the query skips can be told from one
    // it sets to 0 or 1.
    RegisterLimits limits = {-77, -77, -77};
    RequestBlock request = host.Request(9)
                               .Port(open.index)
                               .Data(&limits)
                               .RegType(c.regType)
                               .DataType(c.dataType)
                               .Width(c.width);
    host.Submit(request);
    EXPECT_EQ(+request.status, c.status);
    EXPECT_EQ(host.CompletionCount(request), 1);
    EXPECT_EQ(+limits.width, c.expected.width);
    EXPECT_EQ(+limits.readLimit, c.expected.readLimit);
    EXPECT_EQ(+limits.writeLimit, c.expected.writeLimit);
}

// For words the limit is the row's 256 divided by the width: 256 / 16 = 16, 256 / 8 = 32, and 256
// / -16 = -16 keeps the sign. Register type 3 is the row with the null name and is refused with 25
// like the numbers outside the table, yet width and read limit are still set to 1. Data type 3
// succeeds but sets the width alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterLimitsQuery,
    ::testing::Values(LimitsCase{"EndRow", 3, 0, 1, 25, {1, 1, -77}},
                      LimitsCase{"Negative", -1, 1, 16, 25, {1, 1, -77}},
                      LimitsCase{"PastTable", 4, 1, 16, 25, {1, 1, -77}},
                      LimitsCase{"Bits", 1, 0, 1, 0, {1, 256, 256}},
                      LimitsCase{"Words16", 0, 1, 16, 0, {16, 16, 16}},
                      LimitsCase{"Words8", 0, 1, 8, 0, {8, 32, 32}},
                      LimitsCase{"WordsNegativeWidth", 0, 1, -16, 0, {-16, -16, -16}},
                      // A width of 0 names no element size: no word fits.
                      LimitsCase{"WordsWidth0", 0, 1, 0, 0, {0, 0, 0}},
                      LimitsCase{"Text", 2, 7, 40, 0, {40, 40, 0}},
                      LimitsCase{"OtherDataType", 0, 3, 12, 0, {12, -77, -77}}),
    [](const ::testing::TestParamInfo<LimitsCase>& p) { return p.param.name; });

struct AddressTextCase {
    const char* name;
    int32_t regType;
    int16_t width;
    int32_t address;
    int32_t status;
    const char* text;  // null: the block stays untouched
};

class AddressTextQuery : public ::testing::TestWithParam<AddressTextCase> {};

// Port -9 shows that kind 13 needs no open port.
TEST_P(AddressTextQuery, WritesTheText) {
    const AddressTextCase& c = GetParam();
    DriverHost host;
    char text[16];
    // The filler makes every byte the driver writes visible. The longest text takes 12 bytes with
    // its NUL, so the byte checked behind it still lies inside the 16.
    std::memset(text, '#', sizeof text);
    RequestBlock request =
        host.Request(13).Port(-9).Data(text).RegType(c.regType).Width(c.width).Address(c.address);
    host.Submit(request);
    EXPECT_EQ(+request.status, c.status);
    EXPECT_EQ(host.CompletionCount(request), 1);
    if (c.text == nullptr) {
        EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '#'));
    } else {
        size_t length = std::strlen(c.text);
        // Comparing one character more than the length includes the NUL in the check.
        EXPECT_EQ(std::string(text, length + 1), std::string(c.text, length + 1));
        EXPECT_EQ(text[length + 1], '#') << "nothing written past the NUL";
    }
}

// Bits with width 1 are named by their word, 35 / 16 = 2, while width 16 leaves 35 as it is. Text
// is named by its block of 320, 640 / 320 = 2. Of 0x10078 the low half 0x78 gives 120, and -5 is
// printed unsigned as 4294967296 - 5.
INSTANTIATE_TEST_SUITE_P(Cases, AddressTextQuery,
                         ::testing::Values(AddressTextCase{"BitsByWord", 1, 1, 35, 0, "I2"},
                                           AddressTextCase{"BitsAsIs", 1, 16, 35, 0, "I35"},
                                           AddressTextCase{"WordsWidth1", 0, 1, 120, 0, "D120"},
                                           AddressTextCase{"WordsWidth16", 0, 16, 120, 0, "D120"},
                                           AddressTextCase{"Text", 2, 16, 640, 0, "S2"},
                                           AddressTextCase{"LowSixteenBits", 0, 16, 0x10078, 0, "D120"},
                                           // The longest text: a letter, ten digits and the NUL.
                                           AddressTextCase{"Negative", 0, 1, -5, 0, "D4294967291"},
                                           AddressTextCase{"EndRow", 3, 1, 1, 25, nullptr},
                                           AddressTextCase{"Negative regType", -2, 1, 1, 25, nullptr}),
                         [](const ::testing::TestParamInfo<AddressTextCase>& p) {
                             std::string name = p.param.name;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, and one case name contains a blank.
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// The parameters are read at each open that finds a slot, with the value in
// force as the default: the four, in their order, then the two of
// back-to-back sending.
std::vector<hostemu::ParameterLookup> Lookups() {
    // The host emulation keeps adding to its record of lookups, so this returns everything since
    // the last clearing, in the order the driver asked.
    std::vector<hostemu::ParameterLookup> lookups;
    for (int i = 0; i < hostemu::ParameterLookupCount(); ++i) lookups.push_back(*hostemu::ParameterLookupAt(i));
    return lookups;
}

void ExpectLookups(const std::vector<hostemu::ParameterLookup>& lookups, const int32_t (&defaults)[4]) {
    const char* keys[] = {"InitType", "MaxBits", "InitUnitAddress", "ExtraDebug", "BackToBack", "InterFrameGap"};
    const int32_t expected[] = {defaults[0], defaults[1], defaults[2], defaults[3], 0, 0};
    ASSERT_EQ(lookups.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_STREQ(lookups[i].section, "Kaltry");
        EXPECT_STREQ(lookups[i].key, keys[i]);
        EXPECT_EQ(lookups[i].defaultValue, expected[i]);
    }
}

// Reads the MaxBits value in force back through the limits of the bit registers. The limits start
// at zero, so a query that fills nothing yields 0.
int16_t BitLimit(DriverHost& host, int16_t port) {
    RegisterLimits limits = {};
    RequestBlock request = host.Request(9).Port(port).Data(&limits).RegType(1).DataType(0).Width(1);
    host.Submit(request);
    return limits.readLimit;
}

TEST(DriverParameters, DefaultsHoldWithoutConfiguration) {
    DriverHost host;
    OpenedPort open = host.OpenPort("MEM1", 1);
    ASSERT_EQ(+open.status, 0);
    ExpectLookups(Lookups(), {1, 256, 3, 0});
    EXPECT_EQ(BitLimit(host, open.index), 256);
}

// The first open still passes the built-in defaults 256 and 3, because the configured values come
// into force only as results of those lookups. The second open then passes 512 and 16 as its
// defaults and, with no keys left, gets them back.
TEST(DriverParameters, ConfiguredValuesApplyAndStayWhenTheKeyGoes) {
    DriverHostOptions options;
    // The text mixes blanks around the equals sign with a hexadecimal number; 0x10 must arrive as
    // 16.
    options.parameters = "[Kaltry]\nMaxBits = 512\nInitUnitAddress=0x10\n";
    DriverHost host(options);
    OpenedPort first = host.OpenPort("MEM1", 2);
    ASSERT_EQ(+first.status, 0);
    ExpectLookups(Lookups(), {1, 256, 3, 0});
    EXPECT_EQ(BitLimit(host, first.index), 512);

    RequestBlock& probe = host.ProbeUnit(first.index, "4");
    // The configured limit also reaches the unit made by the probe: 512 bits take 64 bytes.
    EXPECT_EQ(+first.units[probe.unit].blockBytes, 64);

    // The keys disappear from the configuration: the values read last stay.
    hostemu::ClearParameters();
    // Without this the record would hold eight lookups after the second open, and the check for
    // four would fail.
    hostemu::ClearParameterLookups();
    OpenedPort second = host.OpenPort("MEM2", 1);
    ASSERT_EQ(+second.status, 0);
    ExpectLookups(Lookups(), {1, 512, 16, 0});
    EXPECT_EQ(BitLimit(host, second.index), 512);
}

// The open fails for want of a channel, yet exactly four lookups are on record straight
// afterwards, so the parameters are read before the channel is found missing.
TEST(DriverParameters, FailedOpenStillRefreshes) {
    DriverHostOptions options;
    options.parameters = "[Kaltry]\nMaxBits=128\n";
    DriverHost host(options);
    PortOptions noChannel;
    noChannel.addMemoryChannel = false;
    OpenedPort failed = host.OpenPort("NOWHERE", 1, noChannel);
    EXPECT_NE(+failed.status, 0);
    ExpectLookups(Lookups(), {1, 256, 3, 0});
    OpenedPort open = host.OpenPort("MEM1", 1);
    ASSERT_EQ(+open.status, 0);
    EXPECT_EQ(BitLimit(host, open.index), 128);
}

}  // namespace
}  // namespace test
}  // namespace kaltry
