// kaltry monitor as a user runs it: mistakes on its command line, broken
// captures, and what its formats and filters put on standard output and
// standard error while it listens to the simulator's tap.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

// Runs kaltry monitor in two ways. The plain tests need no simulator: they give it bad options or
// broken capture files and check the exit code and the message. The MonitorLive tests start a
// simulator with a tap, wait until the monitor says it is listening, send traffic with other
// commands, then stop the monitor and judge all it printed. Capture files and taps share one
// temporary folder, which the first call of TempPath makes and later calls reuse, so names must
// differ between tests; if mkdtemp fails, /tmp itself is used.
std::string TempPath(const std::string& name) {
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/tmp/kaltry-monitor-command-XXXXXX";
        const char* made = mkdtemp(pattern);
        folder = made != nullptr ? made : "/tmp";
    }
    return folder + "/" + name;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned. A command started afterwards therefore finds all the bytes.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The words are the whole command line after the program name, and says is a part of the expected
// message, not all of it.
struct UsageCase {
    std::vector<std::string> words;
    const char* says;
};

TEST(MonitorCommand, MistakesOnTheCommandLineAreNamed) {
    // No test writes x.pcapng. A capture that cannot be opened ends with 3, so the 2 expected here
    // also shows that the options are refused before the file matters.
    const UsageCase cases[] = {
        {{"monitor"}, "give the tapped device(s) with --port, or a capture with --replay"},
        {{"monitor", "--port", "/dev/null", "--port", "/dev/null", "--port", "/dev/null"}, "at most two --port"},
        {{"monitor", "--replay", "x.pcapng", "--capture", "y.pcapng"}, "nothing new to write"},
        {{"monitor", "--replay", "x.pcapng", "--format", "xml"}, "--format takes table, csv or json"},
        {{"monitor", "--replay", "x.pcapng", "--command", "READ"}, "three-letter commands"},
        {{"monitor", "--replay", "x.pcapng", "--station", "300"}, "--station '300'"},
        {{"monitor", "--replay", "x.pcapng", "--gap", "soon"}, "--gap takes milliseconds"},
    };
    for (const UsageCase& c : cases) {
        const CommandResult result = RunCommand(c.words);
        EXPECT_EQ(result.exitCode, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// A section header block of a valid file.
std::string SectionHeader() {
    // The lengths are given because the literals hold zero bytes; without them the string would
    // end at the first one. The parts add up to 16 + 8 + 4 = 28 bytes, so whatever follows this
    // header starts at byte 28.
    std::string b("\x0A\x0D\x0D\x0A\x1C\x00\x00\x00\x4D\x3C\x2B\x1A\x01\x00\x00\x00", 16);
    b += std::string(8, '\xFF');
    b += std::string("\x1C\x00\x00\x00", 4);
    return b;
}

TEST(MonitorCommand, ABrokenCaptureGivesAClearErrorWithTheOffset) {
    struct Broken {
        const char* name;
        std::string bytes;
        const char* says;
    };
    // The cut file has a good header and then 12 bytes of a block that claims 64, so the error
    // must point to the start of that block, byte 28, and not to the end of the file. The last
    // file holds a block of 12 bytes but no section header before it.
    const Broken cases[] = {
        {"empty.pcapng", "", "at byte 0: the file is empty"},
        {"text.pcapng", "hello, this is no capture\n", "at byte 0: not a pcapng file"},
        {"cut.pcapng", SectionHeader() + std::string("\x01\x00\x00\x00\x40\x00\x00\x00\x93\x00\x00\x00", 12),
         "at byte 28: block of 64 bytes runs past the end of the file"},
        {"noshb.pcapng", std::string("\x01\x00\x00\x00\x0C\x00\x00\x00\x0C\x00\x00\x00", 12),
         "at byte 0: not a pcapng file"},
    };
    for (const Broken& c : cases) {
        const std::string path = WriteFile(c.name, c.bytes);
        const CommandResult result = RunCommand({"monitor", "--replay", path});
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 3) << c.name;
        // The path is part of the expected text, so the message must name the file as well as the
        // offset and the reason.
        EXPECT_NE(result.err.find(path + ": " + c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << c.name;
    }
    const CommandResult missing = RunCommand({"monitor", "--replay", TempPath("none.pcapng")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

class MonitorLive : public CommandTest {};

// JSON on standard output and nothing else, the trace on standard error,
// both kept to the stations asked for.
TEST_F(MonitorLive, RecordsAloneOnStandardOutputAndFiltersApply) {
    const std::string tap = TempPath("tap");
    ASSERT_TRUE(StartSimulator({"--stations", "1,2", "--pattern", "--tap", tap}));
    CommandProcess monitor;
    std::string error;
    ASSERT_TRUE(monitor.Start({"monitor", "--port", tap, "--format", "json", "--trace", "--station", "2"}, &error))
        << error;
    // The monitor must be listening before the first command runs, or the early frames could be
    // missed and the count below would fall short.
    ASSERT_TRUE(monitor.WaitForOutput("listening on " + tap, 10000));
    // This read of station 1 is there to be filtered out.
    EXPECT_EQ(Kaltry("read", {"--station", "1", "D100", "2"}).exitCode, 0);
    EXPECT_EQ(Kaltry("read", {"--station", "2", "D100", "2"}).exitCode, 0);
    EXPECT_EQ(Kaltry("write", {"--station", "2", "D7", "0x1234"}).exitCode, 0);
    // SIGTERM is the normal way to end a monitor, so exit code 0 is expected, unlike the 130 of an
    // interrupted read.
    monitor.Signal(SIGTERM);
    const CommandResult result = monitor.Finish(10000);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    int records = 0;
    bool wrote = false;
    for (const std::string& line : Lines(result.out)) {
        const nlohmann::json record = nlohmann::json::parse(line);  // every line is a record
        EXPECT_EQ(record["station"], 2) << line;
        // The command is compared first, so the values are looked at for a WWR alone. On a const
        // record, operator[] must not be used with a key that is missing.
        wrote = wrote || (record["command"] == "WWR" && record["values"][0]["register"] == "D7" &&
                          record["values"][0]["value"] == 0x1234);
        ++records;
    }
    // Each of the two commands to station 2 sends a probe and then its own request, which makes 2
    // + 2 = 4. Further exchanges are allowed.
    EXPECT_GE(records, 4);  // two probes, the read and the write of station 2
    EXPECT_TRUE(wrote) << result.out;
    EXPECT_NE(result.err.find("-> command"), std::string::npos) << result.err;
    // The frame starts with the station, so the same read differs only in 02 and 01. Finding the
    // first and not the second shows that --station filters the trace as well as the records.
    EXPECT_NE(result.err.find("\"02010WRDD0100,02\""), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("\"01010WRDD0100,02\""), std::string::npos) << result.err;
}

TEST_F(MonitorLive, CsvHasAHeaderAndARowPerExchange) {
    const std::string tap = TempPath("tap-csv");
    ASSERT_TRUE(StartSimulator({"--stations", "1", "--tap", tap}));
    CommandProcess monitor;
    std::string error;
    ASSERT_TRUE(monitor.Start({"monitor", "--port", tap, "--format", "csv", "--command", "WRD"}, &error)) << error;
    ASSERT_TRUE(monitor.WaitForOutput("listening on " + tap, 10000));
    EXPECT_EQ(Kaltry("read", {"D100", "2"}).exitCode, 0);
    EXPECT_EQ(Kaltry("write", {"D7", "5"}).exitCode, 0);
    monitor.Signal(SIGTERM);
    const CommandResult result = monitor.Finish(10000);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // The header and at least two exchanges: the probe is a WRD as well, so it passes the filter
    // along with the read. Fatal, because lines[0] is used next.
    ASSERT_GE(lines.size(), 3u) << result.out;
    // rfind from position 0 finds the text only at the very start, so this checks the first
    // columns and leaves those after outcome open.
    EXPECT_EQ(lines[0].rfind("time,us,frame,answer_frame,station,command,outcome,", 0), 0u);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(",1,WRD,ok,"), std::string::npos) << lines[i];  // the write is filtered out
    }
}

}  // namespace
}  // namespace kaltry::command_test
