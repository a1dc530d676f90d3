// 32 ports open at once, each on its own pseudo-terminal with traffic on
// all of them together; the 33rd open is refused.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/line_fixture.h"
#include "hostemu/recorder.h"

namespace kaltry::e2e {
namespace {

constexpr int kPorts = 32;

TEST_F(LineTest, ThirtyTwoPortsCarryTrafficAtOnce) {
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(kPorts, LineArguments("1", {"--pattern"}), 20000, &error)) << error;
    ASSERT_EQ(sim.Paths().size(), static_cast<size_t>(kPorts));

    std::vector<int16_t> ports;
    for (const std::string& path : sim.Paths()) {
        int16_t port = Open(path);
        ASSERT_GE(port, 0) << path;
        ports.push_back(port);
    }
    // Every slot is taken: one more open is refused with status 17.
    int16_t extra = -1;
    EXPECT_EQ(session_.OpenPort(sim.Path(0), kSettings38400, 4, &extra), 17);
    EXPECT_NE(session_.LastMessageBox().find("Error 0x11 on opening"), std::string::npos) << session_.LastMessageBox();

    // The probes of all 32 stations at once.
    std::vector<Operation*> probes;
    for (int16_t port : ports) {
        Operation* probe = session_.NewRequest(3, port);
        std::snprintf(probe->stationText, sizeof probe->stationText, "1");
        probe->probe.addressText = probe->stationText;
        probe->request.data = &probe->probe;
        probes.push_back(probe);
    }
    ASSERT_TRUE(Run(probes));
    std::vector<int16_t> units;
    for (Operation* probe : probes) {
        EXPECT_EQ(StatusOf(probe), 0);
        units.push_back(int16_t{probe->final.unit});
    }

    // A write of a value of its own on every port, then every read back, all
    // in flight together.
    std::vector<Operation*> writes;
    for (size_t i = 0; i < ports.size(); ++i) {
        writes.push_back(session_.NewWriteWords(ports[i], units[i], 700,
                                                {static_cast<uint16_t>(0x7000 + i), static_cast<uint16_t>(i)}));
    }
    ASSERT_TRUE(Run(writes));
    std::vector<Operation*> reads;
    for (size_t i = 0; i < ports.size(); ++i) reads.push_back(session_.NewReadWords(ports[i], units[i], 699, 4));
    ASSERT_TRUE(Run(reads));
    for (size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(StatusOf(writes[i]), 0) << "port " << ports[i];
        EXPECT_EQ(StatusOf(reads[i]), 0) << "port " << ports[i];
        EXPECT_EQ(Session::Words(*reads[i]),
                  (std::vector<uint16_t>{PatternWord(1, 699), static_cast<uint16_t>(0x7000 + i),
                                         static_cast<uint16_t>(i), PatternWord(1, 702)}))
            << "port " << ports[i] << " on " << sim.Path(i);
    }
}

}  // namespace
}  // namespace kaltry::e2e
