/*
 * Tests how the command line becomes a ToolOptions, and how its line options become the
 * channelSettings word handed on to the driver. Most tests go through the Parse helper, which
 * builds an argv from a list of words; the line settings and library tests fill in the options
 * directly and so skip the parser. Many tests reuse one options object over several calls and rely
 * on each parse starting again from the defaults. Refusals are checked by a part of the error
 * text, so rewording a message can break a test.
 */
#include "tool/options.h"

#include "sim/runner/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kaltry::tool {
namespace {

// Takes the words by value because it changes them and hands out pointers into them. The program
// name has to go in before the pointers are taken, since an insert moves the strings; the pointers
// are good only until this returns.
bool Parse(std::vector<std::string> words, ToolOptions* options, int* simulator, std::string* error) {
    words.insert(words.begin(), "kaltry");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    return ParseToolArguments(static_cast<int>(argv.size()), argv.data(), options, simulator, error);
}

TEST(ToolOptions, CommandOptionsAndArgumentsInAnyOrder) {
    ToolOptions options;
    int simulator = 0;
    std::string error;
    // Options stand before, between and after the arguments, and -2 must stay an argument although
    // it starts with a dash.
    ASSERT_TRUE(Parse({"write", "--port", "/dev/ttyUSB0", "D100", "--station", "3", "1", "-2", "0x10", "--trace"},
                      &options, &simulator, &error))
        << error;
    EXPECT_EQ(options.command, "write");
    EXPECT_EQ(options.port, "/dev/ttyUSB0");
    EXPECT_EQ(options.stations, std::vector<int>{3});
    EXPECT_EQ(options.arguments, (std::vector<std::string>{"D100", "1", "-2", "0x10"}));
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(simulator, 0);

    // No command: the demo.
    ASSERT_TRUE(Parse({}, &options, &simulator, &error));
    // The options still held write and station 3 from the parse above, so this also shows that
    // nothing is left over from an earlier call.
    EXPECT_EQ(options.command, "demo");
    EXPECT_EQ(options.stations, std::vector<int>{1});

    // Everything after "sim" belongs to the simulator.
    ASSERT_TRUE(Parse({"--trace", "sim", "--pty", "--bogus"}, &options, &simulator, &error));
    // The position of sim in argv: kaltry is 0, --trace is 1, sim is 2. The parse succeeds
    // although --bogus is unknown, because words after sim are not looked at here; 0, as above,
    // means that there is no sim.
    EXPECT_EQ(simulator, 2);
}

TEST(ToolOptions, MistakesAreNamed) {
    struct Bad {
        std::vector<std::string> words;
        const char* part;
    };
    // The expected part is mostly the bad word itself in quotes, so the user sees which one of a
    // list was wrong: for 1,x the whole list is named.
    const Bad cases[] = {
        {{"read", "--port"}, "--port needs a value"}, {{"read", "--station", "1,x"}, "'1,x'"},
        {{"read", "--baud", "fast"}, "'fast'"},       {{"read", "--parity", "pink"}, "'pink'"},
        {{"read", "--timeout", "0"}, "--timeout"},    {{"read", "--frobnicate"}, "read has no --frobnicate"},
    };
    for (const Bad& c : cases) {
        ToolOptions options;
        int simulator = 0;
        std::string error;
        EXPECT_FALSE(Parse(c.words, &options, &simulator, &error));
        EXPECT_NE(error.find(c.part), std::string::npos) << error;
    }
}

TEST(ToolOptions, LineOptionsBecomeTheChannelSettingsWord) {
    struct LineCase {
        uint32_t baud;
        int data;
        char parity;
        int stop;
        int32_t word;  // -1: refused
    };
    // The words follow the table in line_settings_test.cpp: 921600 is speed 0x0D and mark parity
    // 0xC0, together 0x00CD, while space adds 0x200 to mark, so 19200 with space is 0x02C5. A
    // speed of 50 has no number in the table and must be refused.
    const LineCase cases[] = {
        {9600, 8, 'n', 1, 0x0004},   {38400, 8, 'n', 1, 0x0006}, {38400, 7, 'e', 1, 0x0096},
        {115200, 8, 'o', 2, 0x0148}, {1200, 8, 'n', 1, 0x0001},  {300, 8, 'n', 1, 0x0009},
        {921600, 8, 'm', 1, 0x00CD}, {19200, 8, 's', 1, 0x02C5}, {50, 8, 'n', 1, -1},
    };
    for (const LineCase& c : cases) {
        ToolOptions options;
        options.baud = c.baud;
        options.dataBits = c.data;
        options.parity = c.parity;
        options.stopBits = c.stop;
        uint16_t word = 0;
        std::string error;
        // Success itself is compared with what the case expects, so both a refused good line and
        // an accepted bad one fail; the word is looked at only when there should be one.
        EXPECT_EQ(LineSettingsWord(options, &word, &error), c.word >= 0) << c.baud;
        if (c.word >= 0) {
            EXPECT_EQ(word, c.word) << c.baud;
        }
    }
}

TEST(ToolOptions, TheLibraryIsLookedForWhereTheUserSaid) {
    ToolOptions options;
    options.library = "/nonexistent/libkaltry.so";
    std::string tried;
    // A library the user named but that is not there must give an empty result, not some other
    // library found elsewhere, and the path tried is reported for the error message.
    EXPECT_EQ(FindDriverLibrary(options, &tried), "");
    EXPECT_EQ(tried, "/nonexistent/libkaltry.so");
    options.library = KALTRY_LIBRARY_PATH;
    EXPECT_EQ(FindDriverLibrary(options, &tried), KALTRY_LIBRARY_PATH);
}

// What the command line must not let through silently.
TEST(ToolOptions, RepeatsHelpAndVersion) {
    ToolOptions options;
    int simulator = 0;
    std::string error;
    // A repeated option is an error, so that station 1 is not silently replaced by station 2.
    EXPECT_FALSE(Parse({"read", "--station", "1", "--station", "2", "D1", "1"}, &options, &simulator, &error));
    EXPECT_NE(error.find("--station"), std::string::npos) << error;
    EXPECT_NE(error.find("more than once"), std::string::npos) << error;

    // "help" is the usage of the whole command.
    ASSERT_TRUE(Parse({"help"}, &options, &simulator, &error)) << error;
    EXPECT_TRUE(options.help);
    EXPECT_EQ(options.helpText, ToolUsage());
    EXPECT_NE(options.helpText.find("scan"), std::string::npos);

    ASSERT_TRUE(Parse({"--version"}, &options, &simulator, &error)) << error;
    EXPECT_TRUE(options.version);

    // Each command has its own help, naming its own options.
    ASSERT_TRUE(Parse({"scan", "--help"}, &options, &simulator, &error)) << error;
    EXPECT_TRUE(options.help);
    EXPECT_NE(options.helpText.find("--interval"), std::string::npos);
    ASSERT_TRUE(Parse({"write", "--help"}, &options, &simulator, &error)) << error;
    // --interval belongs to scan and must not show up in the help of write, while the shared
    // --port must. This fails if the commands are given one common help text.
    EXPECT_EQ(options.helpText.find("--interval"), std::string::npos);
    EXPECT_NE(options.helpText.find("--port"), std::string::npos);

    ASSERT_TRUE(
        Parse({"read", "--station", "0x10", "--format", "json", "--view", "float", "--order", "low-first", "D0", "2"},
              &options, &simulator, &error))
        << error;
    // Station numbers may be written in hex: 0x10 is station 16.
    EXPECT_EQ(options.stations, std::vector<int>{16});
    EXPECT_EQ(options.format, OutputFormat::kJson);
    EXPECT_EQ(options.view, ValueView::kFloat32);
    EXPECT_EQ(options.order, WordOrder::kLowFirst);
    EXPECT_FALSE(Parse({"read", "--format", "xml", "D0", "2"}, &options, &simulator, &error));
    EXPECT_NE(error.find("'xml'"), std::string::npos) << error;
}

// Every help text fits an 80-column terminal.
TEST(ToolOptions, HelpFitsEightyColumns) {
    std::vector<std::string> texts = {ToolUsage(), kaltry::sim::SimulatorUsage()};
    for (const char* command : {"demo", "read", "write", "info", "scan", "stats"}) {
        ToolOptions options;
        int simulator = 0;
        std::string error;
        ASSERT_TRUE(Parse({command, "--help"}, &options, &simulator, &error)) << error;
        texts.push_back(options.helpText);
    }
    for (const std::string& text : texts) {
        // Measures each line as the distance from its start to the next newline, or to the end of
        // the text when the last line has none. For a text of "ab", a newline and "cd", the lines
        // run from 0 to 2 and from 3 to 5, and the next start, 6, ends the loop. The width is
        // counted in bytes, so a character of several bytes counts more than once.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
            start = end + 1;
        }
    }
}

TEST(ToolOptions, FieldLineAndValueOptions) {
    ToolOptions options;
    int simulator = 0;
    std::string error;
    ASSERT_TRUE(Parse({"read", "--usb", "A10K3B9Z", "--rs485", "auto", "--parity", "space", "--baud", "921600",
                       "--view", "bcd32", "--order", "dcba", "D100", "2"},
                      &options, &simulator, &error))
        << error;
    EXPECT_EQ(options.usb, "A10K3B9Z");
    EXPECT_EQ(options.rs485, hostemu::LineRs485::kAuto);
    EXPECT_EQ(options.view, ValueView::kBcd32);
    EXPECT_EQ(options.order, WordOrder::kLittleEndian);
    uint16_t word = 0;
    ASSERT_TRUE(LineSettingsWord(options, &word, &error)) << error;
    // 0x0D for the speed, 0x2C0 for space parity and 0x800 for RS-485 auto add up to 0x0ACD.
    EXPECT_EQ(word, 0x0ACD);  // 921600, space, RS-485 auto
    ASSERT_TRUE(Parse({"read", "--flow", "rtscts", "D100", "1"}, &options, &simulator, &error)) << error;
    EXPECT_TRUE(options.rtsCts);
    ASSERT_TRUE(LineSettingsWord(options, &word, &error)) << error;
    EXPECT_EQ(word, 0x0404);
    // Flow control is still on from the parse above, so now both settings claim RTS. The refusal
    // comes from LineSettingsWord, not from the word format, which can hold the two together, as
    // 0x1C06 in line_settings_test.cpp shows.
    options.rs485 = hostemu::LineRs485::kRts;
    EXPECT_FALSE(LineSettingsWord(options, &word, &error));
    EXPECT_NE(error.find("both need the RTS line"), std::string::npos) << error;

    ASSERT_TRUE(Parse({"write", "--verify", "--from", "values.csv", "D100"}, &options, &simulator, &error)) << error;
    EXPECT_TRUE(options.verify);
    EXPECT_EQ(options.from, "values.csv");

    ASSERT_TRUE(Parse({"discover", "--port", "/dev/ttyUSB0", "--bauds", "9600,115200", "--station", "1-4"}, &options,
                      &simulator, &error))
        << error;
    EXPECT_EQ(options.command, "discover");
    EXPECT_EQ(options.bauds, (std::vector<uint32_t>{9600, 115200}));
    // Tells stations the user asked for from the default station 1. The framing flag stays false,
    // since --bauds gives speeds but no parity, data bits or stop bits.
    EXPECT_TRUE(options.stationsGiven);
    EXPECT_FALSE(options.framingGiven);

    // Each value looks plausible but is not accepted: a speed outside the standard list, software
    // flow control, a device path where a serial number belongs, and ascii for the view that is
    // called text.
    const std::vector<std::string> bad[] = {{"discover", "--bauds", "9600,250000"},
                                            {"read", "--flow", "xon"},
                                            {"read", "--usb", "/dev/ttyUSB0"},
                                            {"read", "--view", "ascii"}};
    for (const std::vector<std::string>& words : bad) {
        EXPECT_FALSE(Parse(words, &options, &simulator, &error)) << words[1];
    }
}

}  // namespace
}  // namespace kaltry::tool
