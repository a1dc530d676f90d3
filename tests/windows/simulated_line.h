// A simulated controller line inside the test process: the simulator core
// (src/sim) joined to a port's in-memory channel on the virtual clock.
//
//   DriverHost host;
//   OpenedPort port = host.OpenPort("MEM1", 4);
//   SimulatedLine line(host, port.index, config);   // stations, baud, faults
//   host.Submit(read);
//   line.Run(500);   // 1 ms steps: timers fire, frames reach the stations,
//                    // answer characters arrive at their paced times
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/line.h"
#include "support/driver_host.h"

namespace kaltry::windows_test {

class SimulatedLine {
public:
    SimulatedLine(test::DriverHost& host, int16_t port, const sim::LineConfig& config);

    // Moves the virtual clock forward by ms in steps of 1 ms.
    void Run(uint32_t ms);
    // Runs until the request has been completed once more than when it was
    // submitted, at most limitMs; false when it was not.
    bool RunUntilCompleted(const RequestBlock& request, uint32_t limitMs);

    sim::Station& Station(int address);
    const sim::LineStats& Stats() const { return line_.stats; }
    // Every frame the driver wrote, in order.
    const std::vector<std::string>& Frames() const { return frames_; }

private:
    void Exchange();

    test::DriverHost& host_;
    int16_t port_;
    sim::Line line_;
    size_t seen_;
    std::vector<std::string> frames_;
};

}  // namespace kaltry::windows_test
