// Reads and writes of every frame form through KALTRY.dll, loaded by the
// Windows loader, against simulated controllers inside the test process
// (the simulator core on the port's in-memory channel, paced at 9600 baud
// on the virtual clock); then a silent controller, retries and time-outs.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "hostemu/recorder.h"
#include "simulated_line.h"
#include "support/driver_host.h"

namespace kaltry::windows_test {
namespace {

using test::DriverHost;
using test::OpenedPort;

// Sends requests through the driver to simulated controllers and checks both ends: the completed
// request blocks and the stations' memory. The fixture opens the port, builds the line and probes
// both stations, since a request needs the unit number that its probe returned. Time moves only
// while a test runs the line, so requests submitted together are all waiting when it starts. Fault
// rules must be in place before the line is built, so derived fixtures add them first and then
// call the base SetUp.
constexpr int8_t kRead = 4;
constexpr int8_t kWrite = 5;
constexpr int8_t kBits = 0;
constexpr int8_t kWords = 1;
constexpr int8_t kText = 7;
constexpr int32_t kNoResponse = 21;

// One request of a case, with room for its data.
struct Item {
    int8_t kind;
    int8_t dataType;
    int16_t station;  // 1 or 2
    int32_t address;
    int16_t count;
    // Words take one element each, bits are packed from the lowest bit of the first element, and
    // text is read as characters over the whole array.
    uint16_t data[64];
};

// A port on a line with stations 1 and 2, both registered.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = host_.OpenPort("MEM1", 4);
        ASSERT_EQ(port_.status, 0);
        sim::LineConfig config;
        config.stations = {1, 2};
        config.baud = 9600;
        config.turnaround = 5 * sim::kMillisecond;
        // Read once here, so a rule added to faults_ after this point does not reach the
        // configuration of the line.
        config.faults = faults_;
        // The line has to exist before the probes below, because it is what answers them.
        line_.reset(new SimulatedLine(host_, port_.index, config));
        for (const char* station : {"1", "2"}) {
            RequestBlock& probe = host_.ProbeUnit(port_.index, station);
            ASSERT_TRUE(line_->RunUntilCompleted(probe, 3000)) << "probe of station " << station;
            ASSERT_EQ(host_.LastCompletion(probe).status, 0);
            // Station 1 is pushed first, so a station's unit number is at index station - 1.
            units_.push_back(probe.unit);
        }
        // The tests compare frame counts, so the line runs on a little to let anything left from
        // the probes pass first.
        line_->Run(200);
    }

    // The request points at the item's own data, so the item must stay in place until the request
    // has completed.
    RequestBlock& Submit(Item& item) {
        RequestBlock request = host_.Request(item.kind)
                                   .Port(port_.index)
                                   .Unit(units_[item.station - 1])
                                   .Data(item.data)
                                   .DataType(item.dataType)
                                   .Width(item.dataType == kBits ? 1 : 16)
                                   .Address(item.address)
                                   .Count(item.count);
        // The block built above is local; the kept one is what the host completes and what callers
        // may hold by reference.
        RequestBlock& kept = host_.Keep(request);
        host_.Submit(kept);
        return kept;
    }

    std::vector<sim::FaultRule> faults_;
    DriverHost host_;
    OpenedPort port_{};
    // Built on host_ and declared after it, so it is destroyed first.
    std::unique_ptr<SimulatedLine> line_;
    std::vector<int16_t> units_;
};

// A case may leave prepare null, as the write forms do; check must be set, because it is called
// without a test.
struct FormCase {
    const char* name;
    const char* command;  // of the one frame the requests travel in
    std::vector<Item> items;
    std::function<void(SimulatedLine&)> prepare;
    std::function<void(SimulatedLine&, const std::vector<Item>&)> check;
};

// Names the case in test listings.
void PrintTo(const FormCase& entry, std::ostream* out) { *out << entry.name; }

// Neighbouring values differ in both bytes, and sums wrap at 16 bits: from 0xFFF0 the second word
// is 0x00F1. The count may not exceed the 64 elements of an item.
Item Words(int8_t kind, int16_t station, int32_t address, int16_t count, uint16_t first = 0) {
    Item item{kind, kWords, station, address, count, {}};
    for (int i = 0; i < count; ++i) item.data[i] = static_cast<uint16_t>(first + 0x0101 * i);
    return item;
}

// The lowest bit of the pattern belongs to the first address. The pattern fills one element, so it
// covers up to 16 bits.
Item Bits(int8_t kind, int16_t station, int32_t address, int16_t count, uint16_t pattern = 0) {
    Item item{kind, kBits, station, address, count, {}};
    item.data[0] = pattern;
    return item;
}

// Fills a station's registers with consecutive numbers, so a read that is off by one address
// shows.
void Number(SimulatedLine& line, int station, int from, int count, uint16_t base) {
    for (int i = 0; i < count; ++i) line.Station(station).words[from + i] = static_cast<uint16_t>(base + i);
}

// Compares with the station's memory itself, so the values set by prepare need not be repeated.
void ExpectRead(SimulatedLine& line, const Item& item) {
    for (int i = 0; i < item.count; ++i) {
        EXPECT_EQ(item.data[i], line.Station(item.station).words[item.address + i]) << "D" << item.address + i;
    }
}

void ExpectWritten(SimulatedLine& line, const Item& item) {
    for (int i = 0; i < item.count; ++i) {
        EXPECT_EQ(line.Station(item.station).words[item.address + i], item.data[i]) << "D" << item.address + i;
    }
}

// One word request alone travels as WRD or WWR, while several for one station share a single WRR
// or WRW frame.
const FormCase kForms[] = {
    {"SingleWordRead", "WRD", {Words(kRead, 1, 100, 8)},
     [](SimulatedLine& line) { Number(line, 1, 100, 8, 0xA100); },
     [](SimulatedLine& line, const std::vector<Item>& items) { ExpectRead(line, items[0]); }},
    {"WordReadOnTheSecondStation", "WRD", {Words(kRead, 2, 7000, 16)},
     [](SimulatedLine& line) { Number(line, 2, 7000, 16, 0xB000); },
     [](SimulatedLine& line, const std::vector<Item>& items) { ExpectRead(line, items[0]); }},
    {"GroupedWordRead", "WRR", {Words(kRead, 1, 100, 2), Words(kRead, 1, 300, 1), Words(kRead, 1, 500, 4)},
     [](SimulatedLine& line) {
         // Each block gets its own base value, so data handed to the wrong request of the group is
         // noticed.
         Number(line, 1, 100, 2, 0x1100);
         Number(line, 1, 300, 1, 0x3300);
         Number(line, 1, 500, 4, 0x5500);
     },
     [](SimulatedLine& line, const std::vector<Item>& items) {
         for (const Item& item : items) ExpectRead(line, item);
     }},
    {"BitRead", "BRD", {Bits(kRead, 1, 20, 16)},
     [](SimulatedLine& line) {
         // Bit i of 0xB00D goes to address 20 + i; the low digit D sets addresses 20, 22 and 23
         // and clears 21.
         for (int i = 0; i < 16; ++i) line.Station(1).bits[20 + i] = (0xB00D >> i) & 1;
     },
     [](SimulatedLine&, const std::vector<Item>& items) { EXPECT_EQ(items[0].data[0], 0xB00D); }},
    {"InformationText", "INF", {Item{kRead, kText, 2, 0, 0, {}}},
     [](SimulatedLine& line) { ASSERT_TRUE(sim::SetInfo(line.Station(2), "PLC-2 REV 7")); },
     [](SimulatedLine&, const std::vector<Item>& items) {
         EXPECT_STREQ(reinterpret_cast<const char*>(items[0].data), "PLC-2 REV 7");
     }},
    {"SingleWordWrite", "WWR", {Words(kWrite, 1, 200, 6, 0xFFF0)}, nullptr,
     [](SimulatedLine& line, const std::vector<Item>& items) { ExpectWritten(line, items[0]); }},
    {"GroupedWordWrite", "WRW", {Words(kWrite, 2, 400, 1, 0x00FF), Words(kWrite, 2, 600, 2, 0x8001)}, nullptr,
     [](SimulatedLine& line, const std::vector<Item>& items) {
         for (const Item& item : items) ExpectWritten(line, item);
     }},
    {"BitWrite", "BWR", {Bits(kWrite, 1, 40, 5, 0x0D)}, nullptr,
     [](SimulatedLine& line, const std::vector<Item>&) {
         // 0x0D is 01101 in binary, read here from the lowest bit upwards.
         const uint8_t expected[5] = {1, 0, 1, 1, 0};
         for (int i = 0; i < 5; ++i) EXPECT_EQ(line.Station(1).bits[40 + i], expected[i]) << "I" << 40 + i;
     }},
};

class FrameForm : public Exchange, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FrameForm, TravelsInOneFrameAndCompletesEveryRequest) {
    const FormCase& form = GetParam();
    if (form.prepare) form.prepare(*line_);
    // A copy, because reads write into the items and the table is constant. It must not grow after
    // the first Submit, since the requests point into its elements.
    std::vector<Item> items = form.items;
    std::vector<RequestBlock*> requests;
    size_t framesBefore = line_->Frames().size();
    // Everything is submitted before the line runs, which gives the driver the chance to group the
    // requests.
    for (Item& item : items) requests.push_back(&Submit(item));
    line_->Run(600);

    ASSERT_EQ(line_->Frames().size(), framesBefore + 1);
    // The command is the three characters from offset 6, after the first character of the frame
    // and five more.
    EXPECT_EQ(line_->Frames().back().substr(6, 3), form.command);
    for (RequestBlock* request : requests) {
        ASSERT_EQ(host_.CompletionCount(*request), 1);
        RequestBlock seen = host_.LastCompletion(*request);
        EXPECT_EQ(seen.status, 0);
        EXPECT_EQ(seen.hostError, 0);
        EXPECT_EQ(seen.busy, 0);
    }
    form.check(*line_, items);
    EXPECT_EQ(line_->Stats().errorAnswers, 0);
    EXPECT_EQ(hostemu::ReportCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, FrameForm, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& param) { return param.param.name; });

// Bit reads go unanswered: every frame is sent once and retried twice.
class SilentBitReads : public Exchange {
protected:
    // Silences only the BRD command of station 1, so the probes in the base SetUp and later word
    // reads are still answered.
    void SetUp() override {
        sim::FaultRule silence;
        silence.kind = sim::FaultKind::Silence;
        silence.station = 1;
        std::strcpy(silence.command, "BRD");
        silence.times = silenced_;
        faults_.push_back(silence);
        Exchange::SetUp();
    }
    // Copied into the rule by SetUp, so a derived fixture has to set it before calling that.
    int silenced_ = 0;  // 0: every bit read
};

TEST_F(SilentBitReads, EndInNoResponseAfterTheRetriesAndThePortRecovers) {
    Item bits = Bits(kRead, 1, 20, 16);
    size_t framesBefore = line_->Frames().size();
    RequestBlock& read = Submit(bits);
    ASSERT_TRUE(line_->RunUntilCompleted(read, 6000));
    // The first transmission and two retransmissions, a second apart.
    ASSERT_EQ(line_->Frames().size(), framesBefore + 3);
    // A retry repeats the frame character for character.
    for (size_t i = framesBefore; i < line_->Frames().size(); ++i) {
        EXPECT_EQ(line_->Frames()[i], line_->Frames()[framesBefore]);
    }
    RequestBlock seen = host_.LastCompletion(read);
    EXPECT_EQ(seen.status, kNoResponse);
    EXPECT_EQ(seen.hostError, 8200);
    EXPECT_EQ(hostemu::ReportCount(), 1);

    // The same station still answers word reads.
    Number(*line_, 1, 100, 3, 0x4400);
    Item words = Words(kRead, 1, 100, 3);
    Item more = Words(kRead, 1, 900, 8);
    RequestBlock& next = Submit(words);
    ASSERT_TRUE(line_->RunUntilCompleted(next, 2000));
    EXPECT_EQ(host_.LastCompletion(next).status, 0);
    ExpectRead(*line_, words);
    RequestBlock& last = Submit(more);
    ASSERT_TRUE(line_->RunUntilCompleted(last, 2000));
    EXPECT_EQ(host_.LastCompletion(last).status, 0);
}

class OnceSilentBitRead : public SilentBitReads {
protected:
    void SetUp() override {
        // With 1, only the first bit read is left unanswered and the retry gets through.
        silenced_ = 1;
        SilentBitReads::SetUp();
    }
};

TEST_F(OnceSilentBitRead, IsAnsweredOnTheRetry) {
    // Odd positions are set and the lowest bit is clear, which packs to 0xAAAA.
    for (int i = 0; i < 16; ++i) line_->Station(1).bits[20 + i] = i % 2;
    Item bits = Bits(kRead, 1, 20, 16);
    size_t framesBefore = line_->Frames().size();
    RequestBlock& read = Submit(bits);
    ASSERT_TRUE(line_->RunUntilCompleted(read, 4000));
    // The unanswered frame and one retry; the second retry is not needed.
    EXPECT_EQ(line_->Frames().size(), framesBefore + 2);
    EXPECT_EQ(host_.LastCompletion(read).status, 0);
    EXPECT_EQ(bits.data[0], 0xAAAA);
    // A request that succeeds on a retry leaves no report, while one that uses up its retries
    // leaves one.
    EXPECT_EQ(hostemu::ReportCount(), 0);
}

}  // namespace
}  // namespace kaltry::windows_test
