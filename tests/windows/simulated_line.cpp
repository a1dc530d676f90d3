/*
 * Carries bytes between a driver port and the simulated line, both timed by the host's clock. An
 * exchange feeds newly written frames to the line, then delivers the characters due. The run loops
 * alternate exchanges with 1 ms clock steps.
 */
#include "simulated_line.h"

#include <gtest/gtest.h>

namespace kaltry::windows_test {
namespace {

sim::Micros MicrosAt(uint32_t ms) { return static_cast<sim::Micros>(ms) * sim::kMillisecond; }

}  // namespace

// Frames written before construction count as seen, so the stations never receive them.
SimulatedLine::SimulatedLine(test::DriverHost& host, int16_t port, const sim::LineConfig& config)
    : host_(host), port_(port), line_(), seen_(host.Written(port).size()) {
    sim::InitLine(line_, config, MicrosAt(host.Now()));
}

void SimulatedLine::Exchange() {
    std::vector<std::string> written = host_.Written(port_);
    sim::Micros now = MicrosAt(host_.Now());
    for (; seen_ < written.size(); ++seen_) {
        frames_.push_back(written[seen_]);
        sim::Feed(line_, written[seen_].data(), static_cast<int>(written[seen_].size()), now);
    }
    char due[512];
    for (;;) {
        // Repeats until nothing more is due, as one poll is given room for only 512 bytes.
        int length = sim::Poll(line_, now, due, sizeof due);
        if (length == 0) break;
        host_.Delivered(port_, std::string(due, static_cast<size_t>(length)));
    }
}

void SimulatedLine::Run(uint32_t ms) {
    for (uint32_t step = 0; step < ms; ++step) {
        Exchange();
        host_.AdvanceClock(1);
    }
    // Delivers what fell due on the last tick; Run(0) does just this.
    Exchange();
}

bool SimulatedLine::RunUntilCompleted(const RequestBlock& request, uint32_t limitMs) {
    for (uint32_t step = 0; step < limitMs; ++step) {
        if (host_.CompletionCount(request) > 0) return true;
        Exchange();
        host_.AdvanceClock(1);
    }
    return host_.CompletionCount(request) > 0;
}

sim::Station& SimulatedLine::Station(int address) {
    sim::Station* station = sim::FindStation(line_, address);
    // ADD_FAILURE records the failure but lets the test continue, so a reference must still be
    // returned.
    if (station == nullptr) ADD_FAILURE() << "the line has no station " << address;
    return station != nullptr ? *station : line_.stations.front();
}

}  // namespace kaltry::windows_test
