// The session file of --config, and how the command line overrides it.
#include "tool/session_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tool/options.h"

namespace kaltry::tool {
namespace {

// Exercises the freedoms of the format as well as the settings: a comment on its own line and one
// after a value, "Baud" and "[Scan]" with capitals, a station range, and a register with its own
// station.
const char kPlant[] =
    "; the north pump house\n"
    "[line]\n"
    "port = /dev/ttyUSB3   ; the USB adapter\n"
    "Baud = 19200\n"
    "parity = even\n"
    "stations = 1-3,8\n"
    "timeout = 500\n"
    "[Scan]\n"
    "registers = D100 4, I20 16, 2:D0 8\n"
    "interval = 250\n"
    "format = csv\n";

// Gives each test its own temporary file, which Write fills and Parse reaches through --config.
// The file is removed afterwards, also when a test fails.
class SessionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkstemp replaces the X's with the name it chose.
        char name[] = "/tmp/kaltry-session-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // mkstemp leaves the new file open; only its name is needed, since Write opens it again by
        // path.
        close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Replaces the whole content, so one test can write many files in turn. The stream closes on
    // return, which puts the text on disk before Parse reads it.
    void Write(const std::string& text) {
        std::ofstream out(path_);
        out << text;
    }

    bool Parse(std::vector<std::string> words, ToolOptions* options, std::string* error) {
        words.insert(words.begin(), "kaltry");
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        int simulator = 0;
        return ParseToolArguments(static_cast<int>(argv.size()), argv.data(), options, &simulator, error);
    }

    std::string path_;
};

TEST_F(SessionFileTest, HoldsTheLineTheStationsAndTheScanList) {
    Write(kPlant);
    ToolOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"scan", "--config", path_}, &options, &error)) << error;
    EXPECT_EQ(options.port, "/dev/ttyUSB3");
    EXPECT_EQ(options.baud, 19200u);
    EXPECT_EQ(options.parity, 'e');
    EXPECT_EQ(options.stations, (std::vector<int>{1, 2, 3, 8}));
    EXPECT_EQ(options.timeoutMs, 500);
    EXPECT_EQ(options.intervalMs, 250);
    EXPECT_EQ(options.format, OutputFormat::kCsv);
    // The register list is flattened into the words that the command line would have given: "D100
    // 4, I20 16" becomes D100, 4, I20, 16.
    EXPECT_EQ(options.arguments, (std::vector<std::string>{"D100", "4", "I20", "16", "2:D0", "8"}));

    // The command line wins, option by option and for the register list.
    ASSERT_TRUE(Parse({"scan", "--config", path_, "--baud", "38400", "--station", "5", "D7", "1"}, &options, &error))
        << error;
    EXPECT_EQ(options.baud, 38400u);
    // Replaced, not merged: the file's stations 1, 2, 3 and 8 are gone. The port was not given on
    // the command line and still comes from the file.
    EXPECT_EQ(options.stations, std::vector<int>{5});
    EXPECT_EQ(options.port, "/dev/ttyUSB3");
    EXPECT_EQ(options.arguments, (std::vector<std::string>{"D7", "1"}));
}

TEST_F(SessionFileTest, MistakesNameTheFileAndTheLine) {
    struct Bad {
        const char* text;
        const char* part;
    };
    const Bad cases[] = {
        {"[line\nport = /dev/ttyS0\n", "line 1"},
        {"[line]\nspeed = 9600\n", "line 2: [line] has no setting 'speed'"},
        {"[pumps]\n", "no section [pumps]"},
        {"port = /dev/ttyS0\n", "before the first section"},
        {"[line]\nbaud 9600\n", "expected 'key = value'"},
        {"[line]\n\nbaud = fast\n", "line 3: baud takes a speed"},
        {"[line]\nstations = 1,1\n", "named twice"},
    };
    for (const Bad& c : cases) {
        Write(c.text);
        ToolOptions options;
        std::string error;
        EXPECT_FALSE(Parse({"scan", "--config", path_}, &options, &error)) << c.text;
        EXPECT_NE(error.find(c.part), std::string::npos) << c.text << ": " << error;
        // The path must be in the message besides the reason.
        EXPECT_NE(error.find(path_), std::string::npos) << error;
    }
    ToolOptions options;
    std::string error;
    // A file that can't be opened is an error that names the path; the command doesn't go on with
    // defaults.
    EXPECT_FALSE(Parse({"scan", "--config", "/nonexistent/plant.ini"}, &options, &error));
    EXPECT_NE(error.find("/nonexistent/plant.ini"), std::string::npos) << error;
}

}  // namespace
}  // namespace kaltry::tool
