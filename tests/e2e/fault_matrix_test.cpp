// The fault matrix over a real line: every fault of the line crossed with
// every request shape, once with a retry of the port's budget left (retry
// limit 2) and once with none (retry limit 0). The simulator runs in
// its own process on a pseudo-terminal; each row is a test of its own, so
// ctest runs the rows side by side.
//
// Each row: the shape's requests complete exactly once with the status the
// fault calls for, a read that failed holds nothing, a read that succeeded
// holds the controller's values, the frames put on the line are counted
// exactly, and the port's next exchange is clean (one frame, status 0, the
// right values; for a write, what the write left in the controller).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/line_fixture.h"
#include "hostemu/host_faults.h"

namespace kaltry::e2e {
namespace {

enum class Fault {
    kNone,
    kSilence,
    kBadChecksum,
    kErrorCode,
    kSplitEverywhere,
    kStrayBeforeStx,
    kStaleAfter,
    kFewerValues,
    kMoreValues,
    kShortWrite,
    kIdleNoise,
};

enum class Shape { kWordRead, kBitRead, kGroupedRead, kTextRead, kWordWrite, kBitWrite, kGroupedWrite };

enum class Budget { kRetriesLeft, kNoneLeft };

constexpr int kErrorCode = 0x05;
constexpr int kMatrixTimeoutMs = 400;
constexpr char kInfoText[] = "SIM STATION 01 V1.0";

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::kNone: return "NoFault";
        case Fault::kSilence: return "Silence";
        case Fault::kBadChecksum: return "BadChecksum";
        case Fault::kErrorCode: return "ErrorCode";
        case Fault::kSplitEverywhere: return "SplitAtEveryOffset";
        case Fault::kStrayBeforeStx: return "StrayBeforeStx";
        case Fault::kStaleAfter: return "StaleBytesAfter";
        case Fault::kFewerValues: return "OneValueFewer";
        case Fault::kMoreValues: return "OneValueMore";
        case Fault::kShortWrite: return "ShortWrite";
        case Fault::kIdleNoise: return "IdleNoise";
    }
    return "?";
}

const char* ShapeName(Shape shape) {
    switch (shape) {
        case Shape::kWordRead: return "WordRead";
        case Shape::kBitRead: return "BitRead";
        case Shape::kGroupedRead: return "GroupedRead";
        case Shape::kTextRead: return "TextRead";
        case Shape::kWordWrite: return "WordWrite";
        case Shape::kBitWrite: return "BitWrite";
        case Shape::kGroupedWrite: return "GroupedWrite";
    }
    return "?";
}

// The command of the shape's frame, which the simulator's rule names.
const char* Command(Shape shape) {
    switch (shape) {
        case Shape::kWordRead: return "WRD";
        case Shape::kBitRead: return "BRD";
        case Shape::kGroupedRead: return "WRR";
        case Shape::kTextRead: return "INF";
        case Shape::kWordWrite: return "WWR";
        case Shape::kBitWrite: return "BWR";
        case Shape::kGroupedWrite: return "WRW";
    }
    return "";
}

bool IsWrite(Shape shape) {
    return shape == Shape::kWordWrite || shape == Shape::kBitWrite || shape == Shape::kGroupedWrite;
}

bool CarriesValues(Shape shape) {
    return shape == Shape::kWordRead || shape == Shape::kBitRead || shape == Shape::kGroupedRead;
}

// The length of the shape's answer, STX to CR: where it can be cut.
int AnswerLength(Shape shape) {
    switch (shape) {
        case Shape::kWordRead: return 19;     // two words
        case Shape::kBitRead: return 27;      // sixteen bits
        case Shape::kGroupedRead: return 35;  // six words
        case Shape::kTextRead: return 11 + static_cast<int>(sizeof kInfoText) - 1;
        default: return 11;  // "OK" alone
    }
}

// Faults that a retransmission gets past.
bool Retried(Fault fault) {
    return fault == Fault::kSilence || fault == Fault::kBadChecksum || fault == Fault::kStrayBeforeStx ||
           fault == Fault::kShortWrite;
}

int32_t FailureStatus(Fault fault) {
    switch (fault) {
        case Fault::kSilence: return 21;
        case Fault::kShortWrite: return 10;
        default: return 320;  // checksum, stray character
    }
}

struct Row {
    Fault fault;
    Shape shape;
    Budget budget;
};

std::string RowName(const Row& row) {
    return std::string(FaultName(row.fault)) + "_" + ShapeName(row.shape) + "_" +
           (row.budget == Budget::kRetriesLeft ? "RetriesLeft" : "NoneLeft");
}

struct Expected {
    std::vector<int32_t> statuses;  // one per request of the shape, in order
    int transmissions;
};

int RequestCount(Shape shape) { return shape == Shape::kGroupedRead ? 3 : shape == Shape::kGroupedWrite ? 2 : 1; }

Expected Expect(const Row& row) {
    int requests = RequestCount(row.shape);
    Expected expected{std::vector<int32_t>(static_cast<size_t>(requests), 0), 1};
    if (Retried(row.fault)) {
        if (row.budget == Budget::kRetriesLeft) {
            expected.transmissions = 2;
            return expected;
        }
        int32_t status = FailureStatus(row.fault);
        for (int i = 0; i < requests; ++i) {
            // With a retry limit of 0 the second unanswered request of the
            // same unit in one frame already passes the limit: 23 from it on.
            expected.statuses[static_cast<size_t>(i)] = status == 21 && i > 0 ? 23 : status;
        }
        return expected;
    }
    int32_t status = 0;
    if (row.fault == Fault::kErrorCode) status = IsWrite(row.shape) ? 256 + kErrorCode : 263;
    if (row.fault == Fault::kFewerValues && CarriesValues(row.shape)) status = 263;
    // A single read takes the values it asked for from a longer answer; a
    // grouped read's answer must carry exactly the frame's items.
    if (row.fault == Fault::kMoreValues && row.shape == Shape::kGroupedRead) status = 263;
    for (int32_t& each : expected.statuses) each = status;
    return expected;
}

// The simulator's fault rule for the row; empty when the fault is not the
// simulator's.
std::string SimulatorRule(const Row& row) {
    std::string rule = "station=1,command=" + std::string(Command(row.shape));
    // The probes of the registrations are word reads too.
    if (row.shape == Shape::kWordRead) rule += row.budget == Budget::kNoneLeft ? ",after=2" : ",after=1";
    switch (row.fault) {
        case Fault::kSilence: return rule + ",kind=silence,times=1";
        case Fault::kBadChecksum: return rule + ",kind=checksum,times=1";
        case Fault::kErrorCode: return rule + ",kind=error,code=05,times=1";
        case Fault::kSplitEverywhere:
            return rule + ",kind=split,at=1,step=1,gap=4,times=" + std::to_string(AnswerLength(row.shape) - 1);
        case Fault::kStrayBeforeStx: return rule + ",kind=stray,times=1";
        case Fault::kStaleAfter: return rule + ",kind=stale,gap=1,times=1";
        case Fault::kFewerValues: return rule + ",kind=fewer,times=1";
        case Fault::kMoreValues: return rule + ",kind=more,times=1";
        case Fault::kIdleNoise: return "station=any,kind=noise,period=30,length=6,times=1";
        default: return "";
    }
}

class FaultMatrix : public LineTest, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override {
        hostemu::ClearHostFaults();
        LineTest::TearDown();
    }

    // The shape's requests, not yet submitted.
    std::vector<Operation*> NewShape(Shape shape) {
        switch (shape) {
            case Shape::kWordRead: return {session_.NewReadWords(port_, unit_, 100, 2)};
            case Shape::kBitRead: return {session_.NewReadBits(port_, unit_, 30, 16)};
            case Shape::kGroupedRead:
                return {session_.NewReadWords(port_, unit_, 10, 2), session_.NewReadWords(port_, unit_, 20, 1),
                        session_.NewReadWords(port_, unit_, 30, 3)};
            case Shape::kTextRead: return {session_.NewReadInfo(port_, unit_)};
            case Shape::kWordWrite: return {session_.NewWriteWords(port_, unit_, 60, {0x1111, 0x2222, 0x3333})};
            case Shape::kBitWrite: return {session_.NewWriteBits(port_, unit_, 40, std::vector<uint8_t>(9, 1))};
            case Shape::kGroupedWrite:
                return {session_.NewWriteWords(port_, unit_, 70, {0x0707}),
                        session_.NewWriteWords(port_, unit_, 80, {0x0808})};
        }
        return {};
    }

    int Transmissions() const { return trace_.Count(port_, "Transmit") + trace_.Count(port_, "ReTransmit"); }

    // One run of the shape: statuses, the frames it took, the values.
    void RunShape(const Row& row, const std::vector<int32_t>& statuses, int transmissions) {
        trace_.Clear();
        std::vector<Operation*> requests = NewShape(row.shape);
        if (row.fault == Fault::kShortWrite) hostemu::FailNthCall(hostemu::HostOperation::kChannelWriteShort, 1, false);
        ASSERT_TRUE(Run(requests, true));
        EXPECT_EQ(Transmissions(), transmissions) << "frames put on the line";
        ASSERT_EQ(requests.size(), statuses.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "request " << i);
            EXPECT_EQ(StatusOf(requests[i]), statuses[i]);
            EXPECT_EQ(+requests[i]->final.busy, 0);
            EXPECT_EQ(session_.CompletionCount(requests[i]), 1);
            ExpectValues(row.shape, i, *requests[i]);
        }
        outcome_ = requests;
    }

    // A read holds the controller's values when it succeeded and nothing
    // when it failed.
    void ExpectValues(Shape shape, size_t index, const Operation& request) {
        bool ok = request.final.status == 0;
        switch (shape) {
            case Shape::kWordRead:
            case Shape::kGroupedRead: {
                static const int kFirst[] = {100, 10, 20, 30};
                int first = shape == Shape::kWordRead ? kFirst[0] : kFirst[1 + index];
                std::vector<uint16_t> words = Session::Words(request);
                for (size_t k = 0; k < words.size(); ++k) {
                    EXPECT_EQ(words[k], ok ? PatternWord(1, first + static_cast<int>(k)) : 0) << "word " << k;
                }
                break;
            }
            case Shape::kBitRead: {
                std::vector<uint8_t> bits = Session::Bits(request);
                for (size_t k = 0; k < bits.size(); ++k) {
                    EXPECT_EQ(bits[k], ok ? PatternBit(30 + static_cast<int>(k)) : 0) << "bit " << k;
                }
                break;
            }
            case Shape::kTextRead: EXPECT_EQ(Session::InfoText(request), ok ? kInfoText : ""); break;
            default: break;
        }
    }

    // The port's next exchange: one frame, status 0, and for a write what
    // the write left in the controller (the written values when it
    // succeeded; the written or the old ones when it did not, since a lost
    // answer does not undo a write).
    void NextExchange(Shape shape) {
        trace_.Clear();
        Operation* next = nullptr;
        std::vector<uint16_t> written;
        std::vector<uint16_t> before;
        switch (shape) {
            case Shape::kWordWrite:
                next = session_.NewReadWords(port_, unit_, 60, 3);
                written = {0x1111, 0x2222, 0x3333};
                before = {PatternWord(1, 60), PatternWord(1, 61), PatternWord(1, 62)};
                break;
            case Shape::kBitWrite:
                next = session_.NewReadBits(port_, unit_, 40, 9);
                written.assign(9, 1);
                for (int k = 0; k < 9; ++k) before.push_back(PatternBit(40 + k));
                break;
            case Shape::kGroupedWrite:
                next = session_.NewReadWords(port_, unit_, 70, 11);
                written = {0x0707, 0x0808};
                before = {PatternWord(1, 70), PatternWord(1, 80)};
                break;
            default:
                next = session_.NewReadWords(port_, unit_, 10, 2);
                before = {PatternWord(1, 10), PatternWord(1, 11)};
                break;
        }
        ASSERT_TRUE(Run(next));
        EXPECT_EQ(StatusOf(next), 0) << "the next exchange";
        EXPECT_EQ(Transmissions(), 1) << "frames of the next exchange";
        std::vector<uint16_t> got;
        if (shape == Shape::kBitWrite) {
            for (uint8_t bit : Session::Bits(*next)) got.push_back(bit);
        } else if (shape == Shape::kGroupedWrite) {
            std::vector<uint16_t> words = Session::Words(*next);
            if (words.size() == 11) got = {words[0], words[10]};
        } else {
            got = Session::Words(*next);
        }
        if (written.empty()) {
            EXPECT_EQ(got, before);
            return;
        }
        ASSERT_EQ(got.size(), written.size());
        for (size_t k = 0; k < got.size(); ++k) {
            // Grouped writes: one request per value.
            size_t request = shape == Shape::kGroupedWrite ? k : 0;
            bool succeeded = request < outcome_.size() && StatusOf(outcome_[request]) == 0;
            if (succeeded) {
                EXPECT_EQ(got[k], written[k]) << "value " << k << " of a write that succeeded";
            } else {
                EXPECT_TRUE(got[k] == written[k] || got[k] == before[k]) << "value " << k << ": " << got[k];
            }
        }
    }

    int16_t port_ = -1;
    int16_t unit_ = -1;
    std::vector<Operation*> outcome_;
};

TEST_P(FaultMatrix, CompletesOnceWithItsStatusAndThePortGoesOn) {
    const Row& row = GetParam();
    // Frames are counted exactly: the time-out leaves a loaded machine room
    // to answer before a retransmission that no fault asked for.
    session_.Info()->responseTimeout = static_cast<int16_t>(std::max(TimeoutMs(), kMatrixTimeoutMs));
    std::vector<std::string> options = {"--pattern"};
    std::string rule = SimulatorRule(row);
    if (!rule.empty()) {
        options.push_back("--fault");
        options.push_back(rule);
    }
    SimProcess sim;
    ASSERT_TRUE(StartStation(sim, options, &port_, &unit_));
    if (row.budget == Budget::kNoneLeft) {
        // The budget is loaded at registration: registering the station
        // again under a retry limit of 0 leaves the port none.
        session_.Info()->retryLimit = 0;
        ASSERT_EQ(Register(port_, 1), unit_);
    }

    Expected expected = Expect(row);
    // Cut at every place in turn: one run of the shape per cut.
    int runs = row.fault == Fault::kSplitEverywhere ? AnswerLength(row.shape) - 1 : 1;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run + 1 << " of " << runs);
        RunShape(row, expected.statuses, expected.transmissions);
        if (HasFatalFailure()) return;
    }
    NextExchange(row.shape);
    // Nothing of the faulted exchange completed again later.
    for (const Operation* request : outcome_) EXPECT_EQ(session_.CompletionCount(request), 1);
}

std::vector<Row> AllRows() {
    const Fault faults[] = {Fault::kNone,       Fault::kSilence,         Fault::kBadChecksum,
                            Fault::kErrorCode,  Fault::kSplitEverywhere, Fault::kStrayBeforeStx,
                            Fault::kStaleAfter, Fault::kFewerValues,     Fault::kMoreValues,
                            Fault::kShortWrite, Fault::kIdleNoise};
    const Shape shapes[] = {Shape::kWordRead,  Shape::kBitRead,  Shape::kGroupedRead, Shape::kTextRead,
                            Shape::kWordWrite, Shape::kBitWrite, Shape::kGroupedWrite};
    std::vector<Row> rows;
    for (Fault fault : faults) {
        for (Shape shape : shapes) {
            for (Budget budget : {Budget::kRetriesLeft, Budget::kNoneLeft}) rows.push_back(Row{fault, shape, budget});
        }
    }
    return rows;
}

// gtest names a row in its messages by this.
void PrintTo(const Row& row, std::ostream* out) { *out << RowName(row); }

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& each) { return RowName(each.param); });

}  // namespace
}  // namespace kaltry::e2e
