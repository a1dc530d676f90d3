// Helpers for exchange tests on the Driver fixture: answers with their
// checksum, a port with registered units, and a scripted controller that
// answers the frames the driver writes at chosen virtual times.
//
//   DriverHost host;
//   ExchangePort line = OpenWithUnits(host, {"1"});      // probes answered
//   ScriptedController controller(host, line.index);
//   controller.Reply(Frame("01010WRDD0100,02"), {{0, Answer("0101OK1234ABCD")}});
//   host.Submit(read);
//   controller.Run(200);                                  // clock moves, answers arrive
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/region.h"
#include "hostemu/virtual_clock.h"
#include "support/driver_host.h"
#include "support/literal_frames.h"

namespace kaltry {
namespace test {

constexpr char kStx = 0x02;
constexpr char kEtxCr[] = "\x03\r";

using testframes::SumDigits;

// STX, the text, its checksum, ETX, CR: a command frame or an answer.
inline std::string Frame(const std::string& text) { return std::string(1, kStx) + text + SumDigits(text) + kEtxCr; }
inline std::string Answer(const std::string& text) { return Frame(text); }

// STX, the text, the given checksum digits, ETX, CR.
inline std::string AnswerWithSum(const std::string& text, const std::string& digits) {
    return std::string(1, kStx) + text + digits + kEtxCr;
}

// The probe of a unit: one word at register 3, the default InitUnitAddress.
inline std::string ProbeFrame(const std::string& station) { return Frame(station + "010WRDD0003,01"); }
inline std::string ProbeAnswer() { return Answer("0101OK0000"); }

// A piece of an answer, delivered afterMs after the frame was written (or
// after the previous piece).
struct Piece {
    uint32_t afterMs;
    std::string bytes;
};

// Answers the frames that the driver writes on one port. Each rule answers
// one frame; rules are used in the order they were given. A written frame
// that matches the next rule gets that rule's pieces; any other frame gets
// no answer (a silent controller) and is kept in Unanswered().
class ScriptedController {
public:
    ScriptedController(DriverHost& host, int16_t port) : host_(host), port_(port), seen_(host.Written(port).size()) {}

    // Answer the next written frame equal to frame with these pieces; action,
    // when given, runs as soon as the frame is seen (before any piece).
    void Reply(const std::string& frame, std::vector<Piece> pieces, std::function<void()> action = nullptr) {
        rules_.push_back(Rule{frame, std::move(pieces), std::move(action)});
    }
    // Let the next written frame equal to frame go unanswered.
    void Ignore(const std::string& frame, std::function<void()> action = nullptr) {
        rules_.push_back(Rule{frame, {}, std::move(action)});
    }

    // Moves the virtual clock forward by ms, firing timers on the way and
    // delivering the pieces at their times.
    void Run(uint32_t ms) {
        uint32_t until = host_.Now() + ms;
        for (;;) {
            TakeWrites();
            DeliverDue();
            uint32_t now = host_.Now();
            if (now >= until) break;
            uint32_t next = until;
            uint32_t due = 0;
            if (hostemu::NextDue(&due) && due < next) next = due > now ? due : now;
            if (!queued_.empty() && queued_.front().at < next) next = queued_.front().at > now ? queued_.front().at : now;
            if (next > now) {
                host_.AdvanceClock(next - now);
            } else if (host_.FireDue() == 0) {
                host_.AdvanceClock(1);
            }
        }
    }

    // Every frame written since the controller was made, in order.
    const std::vector<std::string>& Frames() const { return frames_; }
    // The virtual time at which each of them was seen.
    const std::vector<uint32_t>& WriteTimes() const { return times_; }
    const std::vector<std::string>& Unanswered() const { return unanswered_; }
    bool RulesUsed() const { return rules_.empty(); }

private:
    struct Rule {
        std::string frame;
        std::vector<Piece> pieces;
        std::function<void()> action;
    };
    struct Queued {
        uint32_t at;
        std::string bytes;
    };

    void TakeWrites() {
        std::vector<std::string> written = host_.Written(port_);
        for (; seen_ < written.size(); ++seen_) {
            const std::string& frame = written[seen_];
            frames_.push_back(frame);
            times_.push_back(host_.Now());
            if (rules_.empty() || rules_.front().frame != frame) {
                unanswered_.push_back(frame);
                continue;
            }
            Rule rule = std::move(rules_.front());
            rules_.pop_front();
            if (rule.action) rule.action();
            uint32_t at = host_.Now();
            for (const Piece& piece : rule.pieces) {
                at += piece.afterMs;
                Insert(Queued{at, piece.bytes});
            }
        }
    }

    void Insert(const Queued& item) {
        auto place = queued_.begin();
        while (place != queued_.end() && place->at <= item.at) ++place;
        queued_.insert(place, item);
    }

    void DeliverDue() {
        while (!queued_.empty() && queued_.front().at <= host_.Now()) {
            std::string bytes = queued_.front().bytes;
            queued_.pop_front();
            host_.Delivered(port_, bytes);
            // A delivery may have made the driver write (nothing does today,
            // but a completion routine may submit).
            TakeWrites();
        }
    }

    DriverHost& host_;
    int16_t port_;
    size_t seen_;
    std::deque<Rule> rules_;
    std::deque<Queued> queued_;
    std::vector<std::string> frames_;
    std::vector<uint32_t> times_;
    std::vector<std::string> unanswered_;
};

// An open port on a memory channel with units registered and their probes
// answered. The first probe goes out only after the registration's response
// time-out armed a retry, which leaves retriesLeft one below retryLimit;
// with fullBudget the first station is registered once more (a host may do
// so), which reloads the budget, and that probe is answered at once.
struct ExchangePort {
    int16_t index = -1;
    PortRecord* record = nullptr;
    std::vector<RequestBlock*> probes;
};

inline std::string StationField(const char* station) {
    std::string text(station);
    return text.size() == 1 ? "0" + text : text;
}

inline ExchangePort OpenWithUnits(DriverHost& host, std::initializer_list<const char*> stations,
                                  bool fullBudget = true, const char* name = "MEM1", int16_t unitCount = 4) {
    ExchangePort line;
    OpenedPort opened = host.OpenPort(name, unitCount);
    EXPECT_EQ(+opened.status, 0) << "open " << name;
    line.index = opened.index;
    line.record = opened.record;
    ScriptedController controller(host, line.index);
    for (const char* station : stations) {
        controller.Reply(ProbeFrame(StationField(station)), {{0, ProbeAnswer()}});
        line.probes.push_back(&host.ProbeUnit(line.index, station));
    }
    controller.Run(1100 + 100 * static_cast<uint32_t>(stations.size()));
    if (fullBudget && stations.size() > 0) {
        const char* first = *stations.begin();
        controller.Reply(ProbeFrame(StationField(first)), {{0, ProbeAnswer()}});
        line.probes.push_back(&host.ProbeUnit(line.index, first));
        controller.Run(100);
    }
    for (RequestBlock* probe : line.probes) {
        EXPECT_EQ(host.CompletionCount(*probe), 1) << "probe of unit " << +probe->unit;
        EXPECT_EQ(+probe->status, 0) << "probe of unit " << +probe->unit;
    }
    EXPECT_TRUE(controller.RulesUsed()) << "a probe was not written";
    host.ClearTraces();
    host.ClearWritten(line.index);
    return line;
}

// Reads of unit 0 of the line, the first station registered.
inline RequestBuilder WordRead(const DriverHost& host, const ExchangePort& line, uint16_t* values, int16_t count,
                               int32_t address) {
    return host.Request(4).Port(line.index).Unit(0).Data(values).DataType(1).Count(count).Address(address);
}
inline RequestBuilder TextRead(const DriverHost& host, const ExchangePort& line, char* text) {
    return host.Request(4).Port(line.index).Unit(0).Data(text).DataType(7);
}

// A request that the driver took has ended exactly one way: completed
// once and left alone afterwards; or released by a flush or unit removal
// (busy 0, hostError 8194) or cancelled (resubmitted as kind 7, busy 0),
// without a completion.
inline void ExpectSettledOnce(const DriverHost& host, const RequestBlock& request, const char* what) {
    int completions = host.CompletionCount(request);
    EXPECT_EQ(+request.busy, 0) << what << ": still owned by the driver";
    if (completions == 1) {
        RequestBlock seen = host.LastCompletion(request);
        EXPECT_EQ(+request.hostError, +seen.hostError) << what << ": changed after its completion";
        EXPECT_EQ(+request.status, +seen.status) << what << ": changed after its completion";
        return;
    }
    EXPECT_EQ(completions, 0) << what;
    EXPECT_TRUE(request.hostError == 8194 || request.kind == 7) << what << ": neither completed nor released";
}

// Nothing of the port's exchange is left over: both queues empty.
inline void ExpectQueuesEmpty(PortRecord* port) {
    EXPECT_EQ(::QueueCount(&port->pendingQueue), 0);
    EXPECT_EQ(::QueueCount(&port->sentQueue), 0);
}

}  // namespace test
}  // namespace kaltry
