// One way to write stations, for the kaltry command and the simulator.
#include "cli/station_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/runner/run.h"
#include "tool/options.h"

namespace kaltry::cli {
namespace {

struct ListCase {
    const char* text;
    std::vector<int> stations;  // empty: refused
    const char* why;            // part of the reason, for a refused one
};

TEST(StationList, NumbersHexadecimalAndRanges) {
    // A range includes both ends and may mix with single numbers: "0x0e-0x10" gives 14, 15, 16.
    // The reason quotes the item at fault, so "1," complains about the empty item after the comma.
    // "-1" is quoted whole, and a station inside an earlier range counts as named twice.
    const ListCase cases[] = {
        {"1", {1}, ""},
        {"0x10", {16}, ""},
        {"0X0a,255", {10, 255}, ""},
        {"1-5,8", {1, 2, 3, 4, 5, 8}, ""},
        {"0x0e-0x10", {14, 15, 16}, ""},
        {"7-7", {7}, ""},
        {"256", {}, "'256'"},
        {"1,", {}, "''"},
        {"-1", {}, "'-1'"},
        {"5-3", {}, "backwards"},
        {"1-3,2", {}, "station 2 is named twice"},
        {"x", {}, "'x'"},
        {"0x", {}, "'0x'"},
        {"1 2", {}, "'1 2'"},
    };
    for (const ListCase& c : cases) {
        std::vector<int> stations;
        std::string why;
        bool good = ParseStationList(c.text, &stations, &why);
        // An accepted list is never empty, which is why an empty expectation can stand for a
        // refusal.
        EXPECT_EQ(good, !c.stations.empty()) << c.text;
        if (good) {
            EXPECT_EQ(stations, c.stations) << c.text;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
        }
    }
}

// The tool and the simulator take the same station words.
TEST(StationList, TheToolAndTheSimulatorAgree) {
    // Two lists that are accepted and two that are refused, one for its range and one for a
    // repeat, so agreement is tested both ways.
    for (const char* text : {"0x10", "1-3,8", "300", "2,2"}) {
        std::vector<std::string> toolWords = {"kaltry", "stats", "--station", text};
        std::vector<char*> toolArgv;
        for (std::string& word : toolWords) toolArgv.push_back(&word[0]);
        tool::ToolOptions tool;
        int simulator = 0;
        std::string toolError;
        bool toolGood =
            tool::ParseToolArguments(static_cast<int>(toolArgv.size()), toolArgv.data(), &tool, &simulator, &toolError);

        std::vector<std::string> simWords = {"kaltry-sim", "--stations", text};
        std::vector<char*> simArgv;
        for (std::string& word : simWords) simArgv.push_back(&word[0]);
        sim::RunOptions sim;
        bool help = false;
        std::string simError;
        bool simGood =
            sim::ParseSimulatorArguments(static_cast<int>(simArgv.size()), simArgv.data(), &sim, &help, &simError);
        // Only the verdicts must match; the two messages may differ and are printed to help when
        // they don't.
        EXPECT_EQ(toolGood, simGood) << text << ": " << toolError << " / " << simError;
        if (toolGood && simGood) {
            EXPECT_EQ(tool.stations, sim.line.stations) << text;
        }
    }
}

// A fault rule's station is written the same way: 010 is ten, not eight.
TEST(StationList, FaultRulesNameStationsTheSameWay) {
    struct FaultCase {
        const char* text;
        int station;  // -1: refused
    };
    // The leading zero doesn't make the number octal; only 0x changes the base. 255 and 256 mark
    // the upper limit.
    const FaultCase cases[] = {{"kind=silence,station=010", 10},
                               {"kind=silence,station=0x10", 16},
                               {"kind=silence,station=255", 255},
                               {"kind=silence,station=256", -1}};
    for (const FaultCase& c : cases) {
        sim::FaultRule rule;
        std::string why;
        bool good = sim::ParseFaultText(c.text, &rule, &why);
        EXPECT_EQ(good, c.station >= 0) << c.text << ": " << why;
        if (good) {
            EXPECT_EQ(rule.station, c.station) << c.text;
        }
        // The same station word now goes through ParseStationNumber alone, so the fault rule and
        // the station parser are held to one result.
        int listed = -1;
        // The 8 skips "station=", and the rest of the text is taken, so station must stay the last
        // key of each case: "kind=silence,station=010" leaves "010".
        std::string station = std::string(c.text).substr(std::string(c.text).find("station=") + 8);
        EXPECT_EQ(ParseStationNumber(station, &listed), c.station >= 0) << station;
        if (c.station >= 0) {
            EXPECT_EQ(listed, c.station);
        }
    }
}

}  // namespace
}  // namespace kaltry::cli
