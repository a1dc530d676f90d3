// The map file: a good one read field by field, each kind of mistake
// refused with the file, the line and the reason, and the command line's
// overrides.
#include <gtest/gtest.h>

#include "gateway/map_file.h"

namespace kaltry::gateway {
namespace {

// Shared by the field test and the override test, which rely on there being two lines in this
// order. The optional keys left out are part of the test: south has no baud, unit 2 no station and
// the poll group no maximum age, so their defaults show. Adding paced = true here would make the
// map fail to load, since a gap is accepted for back-to-back sending only.
const char kGood[] = R"(
[gateway]
listen = "127.0.0.1:1502"
response_timeout_ms = 250
retries = 2
diagnostics = 8000
inter_frame_gap_ms = 20

[lines.north]
device = "/dev/ttyUSB0"
baud = 19200
parity = "even"

[lines.south]
device = "/dev/ttyUSB1"

[[units]]
id = 1
line = "north"
station = 7

[[units]]
id = 2
line = "south"

[polls.fast]
period_ms = 250

[[blocks]]
unit = 1
table = "holding"
address = 100
count = 4
register = "D10"
type = "s32"
modbus_type = "f32"
word_order = "low-first"
scale = 0.1
poll = "fast"

[[blocks]]
units = [1, 2]
table = "coils"
address = 0
count = 16
register = "I0"
writable = false
)";

// The load is an ASSERT because the later checks index into the lists it fills; the size checks
// before each list are fatal for the same reason.
TEST(MapFile, AGoodMapIsReadFieldByField) {
    GatewayMap map;
    std::string error;
    ASSERT_TRUE(LoadMapText(kGood, "plant.toml", {}, &map, &error)) << error;
    EXPECT_EQ(map.listenHost, "127.0.0.1");
    EXPECT_EQ(map.listenPort, 1502);
    EXPECT_EQ(map.responseTimeoutMs, 250);
    EXPECT_EQ(map.retries, 2);
    EXPECT_EQ(map.diagnosticsAddress, 8000);
    EXPECT_FALSE(map.paced);  // back to back unless asked
    EXPECT_EQ(map.interFrameGapMs, 20);
    ASSERT_EQ(map.lines.size(), 2u);
    EXPECT_EQ(map.lines[0].name, "north");
    EXPECT_EQ(map.lines[0].baud, 19200u);
    // Parity is kept as a single letter, not as the word in the map.
    EXPECT_EQ(map.lines[0].parity, 'e');
    // South gives no baud, so this is the default.
    EXPECT_EQ(map.lines[1].baud, 9600u);
    ASSERT_EQ(map.units.size(), 2u);
    EXPECT_EQ(map.units[0].station, 7);
    // An index into map.lines, where south is second, and not a line number or name.
    EXPECT_EQ(map.units[1].line, 1);
    EXPECT_EQ(map.units[1].station, 2);  // the unit id when not given
    ASSERT_EQ(map.polls.size(), 1u);
    EXPECT_EQ(map.polls[0].maxAgeMs, 500);  // twice the period when not given
    // Two tables in the text give three blocks: units = [1, 2] is spread into one block for each
    // unit, otherwise alike.
    ASSERT_EQ(map.blocks.size(), 3u);
    const MapBlock& b = map.blocks[0];
    EXPECT_EQ(b.area, Area::kWords);
    EXPECT_EQ(b.regAddress, 10);
    EXPECT_EQ(b.form.controller, ValueType::kS32);
    EXPECT_EQ(b.form.modbus, ValueType::kF32);
    EXPECT_EQ(b.form.controllerOrder, WordOrder::kLowFirst);
    EXPECT_DOUBLE_EQ(b.form.scale, 0.1);
    // An index into map.polls. The block gives no age of its own and so takes the 500 ms of its
    // poll group.
    EXPECT_EQ(b.poll, 0);
    EXPECT_EQ(b.maxAgeMs, 500);
    EXPECT_TRUE(b.writable);
    EXPECT_EQ(map.blocks[1].unit, 1);
    // A block holds the unit id, unlike a unit's line, which is an index: unit 2 is at index 1 of
    // map.units.
    EXPECT_EQ(map.blocks[2].unit, 2);
    EXPECT_FALSE(map.blocks[2].writable);
    // Four Modbus registers hold two f32 values, and two s32 values take four controller
    // registers, D10 to D13.
    EXPECT_EQ(ControllerElements(b), 4);
}

// The line is counted from 1 in the text. The reason is a part of the message, so the wording
// around it can change without breaking the case.
struct BadCase {
    const char* name;
    const char* text;
    int line;
    const char* reason;
};

// A one-line map with its unit, and a block after it.
#define HEAD "[lines.a]\ndevice = \"/dev/x\"\n[[units]]\nid = 1\n"
#define BLOCK "[[blocks]]\nunit = 1\ntable = \"holding\"\naddress = 0\ncount = 4\nregister = \"D0\"\n"

const BadCase kBad[] = {
    {"not TOML", "[lines.a\n", 1, ""},
    {"no lines", "[[units]]\nid = 1\n", 1, "no [lines.NAME] table"},
    {"unknown top-level key", HEAD BLOCK "colour = 1\n", 11, "unknown key 'colour'"},
    {"unknown block key", HEAD BLOCK "scal = 2\n", 11, "unknown key 'scal' in [[blocks]]"},
    {"bad baud", "[lines.a]\ndevice = \"/dev/x\"\nbaud = 9601\n[[units]]\nid = 1\n" BLOCK, 3, "baud must be one of"},
    {"bad parity", "[lines.a]\nparity = \"mark\"\ndevice = \"/dev/x\"\n[[units]]\nid = 1\n" BLOCK, 2,
     "parity must be one of none, odd, even"},
    {"unit id twice", HEAD "station = 1\n[[units]]\nid = 1\nstation = 2\n" BLOCK, 7, "unit id 1 is given twice"},
    {"unit id too big", HEAD "[[units]]\nid = 300\n" BLOCK, 6, "id must be 0 to 255"},
    {"unknown line", HEAD "line = \"b\"\n" BLOCK, 5, "no line named 'b'"},
    {"block for no unit", HEAD "[[blocks]]\nunit = 5\ntable = \"holding\"\naddress = 0\ncount = 1\nregister = \"D0\"\n",
     5, "unit 5 has no [[units]] entry"},
    {"bad register", HEAD "[[blocks]]\nunit = 1\ntable = \"holding\"\naddress = 0\ncount = 1\nregister = \"D10000\"\n",
     10, "register must be D, I or S"},
    {"bits in registers", HEAD "[[blocks]]\nunit = 1\ntable = \"holding\"\naddress = 0\ncount = 1\nregister = \"I0\"\n",
     5, "not I"},
    {"words in coils", HEAD "[[blocks]]\nunit = 1\ntable = \"coils\"\naddress = 0\ncount = 1\nregister = \"D0\"\n", 5,
     "must be an I register"},
    {"past D9999", HEAD "[[blocks]]\nunit = 1\ntable = \"holding\"\naddress = 0\ncount = 4\nregister = \"D9998\"\n", 5,
     "runs past register 9999"},
    {"half a 32-bit value",
     HEAD "[[blocks]]\nunit = 1\ntable = \"holding\"\naddress = 0\ncount = 3\nregister = \"D0\"\ntype = \"u32\"\n", 5,
     "not a whole number of 2-register values"},
    {"overlapping blocks",
     HEAD BLOCK "[[blocks]]\nunit = 1\ntable = \"holding\"\naddress = 3\ncount = 1\nregister = \"D9\"\n", 11,
     "overlap the block at line 5"},
    {"over the diagnostics",
     HEAD "[[blocks]]\nunit = 1\ntable = \"input\"\naddress = 8995\ncount = 10\nregister = \"D0\"\n", 5,
     "overlap the diagnostic block at 9000-9011"},
    {"input written",
     HEAD "[[blocks]]\nunit = 1\ntable = \"input\"\naddress = 0\ncount = 1\nregister = \"D0\"\nwritable = true\n", 11,
     "cannot be written by a client"},
    {"unknown poll group", HEAD BLOCK "poll = \"fast\"\n", 11, "no poll group named 'fast'"},
    {"scale 0", HEAD BLOCK "scale = 0\n", 5, "scale must not be 0"},
    {"text too long", HEAD "[[blocks]]\nunit = 1\ntable = \"input\"\naddress = 0\ncount = 21\nregister = \"S0\"\n", 5,
     "20 registers"},
    {"paced not a boolean", "[gateway]\npaced = 1\n" HEAD BLOCK, 2, "paced must be true or false"},
    {"gap out of range", "[gateway]\ninter_frame_gap_ms = 40000\n" HEAD BLOCK, 2,
     "inter_frame_gap_ms must be 0 to 32767, not 40000"},
    {"gap with the tick", "[gateway]\npaced = true\ninter_frame_gap_ms = 5\n" HEAD BLOCK, 3,
     "inter_frame_gap_ms applies to back-to-back sending only"},
    {"listen without port", "[gateway]\nlisten = \"localhost\"\n" HEAD BLOCK, 2, "listen: give HOST:PORT"},
    {"no device", "[lines.a]\n[[units]]\nid = 1\n" BLOCK, 1, "line 'a' has no device"},
    {"two lines, unit without line",
     "[lines.a]\ndevice = \"/dev/x\"\n[lines.b]\ndevice = \"/dev/y\"\n[[units]]\nid = 1\n" BLOCK, 5,
     "needs line = \"NAME\""},
};

// The checks inside the loop are not fatal, so one wrong message does not hide the cases after it;
// the trace names the case that failed.
TEST(MapFile, MistakesAreRefusedWithFileLineAndReason) {
    for (const BadCase& c : kBad) {
        SCOPED_TRACE(c.name);
        GatewayMap map;
        std::string error;
        EXPECT_FALSE(LoadMapText(c.text, "bad.toml", {}, &map, &error));
        // Searching backwards from position 0 can match at the very start only, so this tests that
        // the message begins with file and line.
        EXPECT_EQ(error.rfind("bad.toml:" + std::to_string(c.line) + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(MapFile, TheCommandLineOverridesListenAndDevices) {
    GatewayMap map;
    std::string error;
    MapOverrides overrides;
    // The brackets keep the colons of an IPv6 address apart from the one before the port, and are
    // removed from the stored host. Port 0 is accepted; it asks the system for a free port.
    overrides.listen = "[::1]:0";
    overrides.devices = {{"south", "/dev/pts/7"}};
    ASSERT_TRUE(LoadMapText(kGood, "plant.toml", overrides, &map, &error)) << error;
    EXPECT_EQ(map.listenHost, "::1");
    EXPECT_EQ(map.listenPort, 0);
    // An override touches the line it names and no other.
    EXPECT_EQ(map.lines[0].device, "/dev/ttyUSB0");
    EXPECT_EQ(map.lines[1].device, "/dev/pts/7");

    overrides.devices = {{"", "/dev/pts/7"}};
    EXPECT_FALSE(LoadMapText(kGood, "plant.toml", overrides, &map, &error));
    EXPECT_NE(error.find("say which: --device LINE=PATH"), std::string::npos) << error;
    overrides.devices = {{"west", "/dev/pts/7"}};
    EXPECT_FALSE(LoadMapText(kGood, "plant.toml", overrides, &map, &error));
    EXPECT_NE(error.find("no line 'west'"), std::string::npos) << error;
    // One line: the name may be left out, and the map's device may be missing.
    overrides.devices = {{"", "/dev/pts/9"}};
    ASSERT_TRUE(LoadMapText("[lines.a]\n[[units]]\nid = 1\n" BLOCK, "one.toml", overrides, &map, &error)) << error;
    // The same map object held two lines before this load, so a load must replace the old contents
    // and not add to them.
    EXPECT_EQ(map.lines[0].device, "/dev/pts/9");
    // Drops the device override, which this two-line map would refuse, so the port is the one
    // thing left to fail.
    overrides = {};
    overrides.listen = "0.0.0.0:70000";
    EXPECT_FALSE(LoadMapText(kGood, "plant.toml", overrides, &map, &error));
    // 70000 is above 65535, the highest port. The message names the option and its value, since
    // the mistake is not in the map.
    EXPECT_NE(error.find("--listen 0.0.0.0:70000"), std::string::npos) << error;
}

TEST(MapFile, AMissingFileSaysSo) {
    GatewayMap map;
    std::string error;
    EXPECT_FALSE(LoadMapFile("/nonexistent/kaltry.toml", {}, &map, &error));
    EXPECT_NE(error.find("cannot read the map file '/nonexistent/kaltry.toml'"), std::string::npos) << error;
}

}  // namespace
}  // namespace kaltry::gateway
