// What the command says and the exit status it gives, case by case.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

// One row of the table: how the command is started, the exit status it must end with and a
// fragment its standard error must hold.
struct ExitCase {
    const char* what;
    std::vector<std::string> words;  // after the command and the line
    const char* command;
    bool onLine;  // --port and --baud of the simulator
    int exitCode;
    const char* says;  // in standard error ("" for nothing in particular)
};

class ExitStatus : public CommandTest {};

TEST_F(ExitStatus, EachOutcomeHasItsCode) {
    // Both tables of stations matter below: 9 is absent from the list, so it stays silent, and the
    // fault touches only WWR on station 2, which leaves that station able to answer the stats case
    // over 1-2.
    ASSERT_TRUE(StartSimulator({"--stations", "1,2", "--fault", "station=2,kind=error,command=WWR,code=07"}));
    // mkstemp writes the chosen name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char iniName[] = "/tmp/kaltry-broken-XXXXXX";
    int fd = mkstemp(iniName);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream ini(iniName);
        ini << "[Kaltry\nMaxBits = 512\n";
    }
    // The codes fall into groups: 0 for success, 1 when a station is silent or answers with an
    // error, 2 when the words or the parameter file are refused, 3 when the device or the library
    // cannot be opened. D9999 with a count of 4 would need registers up to D10002, hence a 2.
    const ExitCase cases[] = {
        {"a good read", {"D100", "2"}, "read", true, 0, ""},
        {"a good write", {"D100", "1", "2"}, "write", true, 0, ""},
        {"information", {}, "info", true, 0, ""},
        {"a silent station",
         {"--station", "9", "--timeout", "50", "D100", "1"},
         "read",
         true,
         1,
         "status 21, no-response"},
        {"stats with a silent station",
         {"--station", "1,9", "--timeout", "50", "--retries", "4"},
         "stats",
         true,
         1,
         "station 9"},
        {"stats, all answer", {"--station", "1-2"}, "stats", true, 0, ""},
        {"a write answered ER07",
         {"--station", "2", "D100", "5"},
         "write",
         true,
         1,
         "status 263, controller-error (the controller answered ER to the write, code 0x07)"},
        {"a bad register", {"X100", "2"}, "read", true, 2, "'X100'"},
        {"past the address range", {"D9999", "4"}, "read", true, 2, "runs past the last register"},
        {"two stations for read", {"--station", "1,2", "D100", "1"}, "read", true, 2, "one station"},
        {"the station twice", {"--station", "1", "--station", "2", "D100", "1"}, "read", true, 2, "more than once"},
        {"a broken parameter file", {"--ini", iniName, "D100", "1"}, "read", true, 2, "line 1"},
        {"no line", {"D100", "1"}, "read", false, 2, "--port"},
        {"no such device", {"--port", "/dev/kaltry-none", "D100", "1"}, "read", false, 3, "/dev/kaltry-none"},
        {"no library",
         {"--library", "/nonexistent/libkaltry.so", "D100", "1"},
         "read",
         true,
         3,
         "/nonexistent/libkaltry.so"},
        {"an unknown option", {"--frobnicate"}, "read", true, 2, "--frobnicate"},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases off the line bypass the fixture's port and baud; the lambda is called on the spot
        // to put the command name ahead of its words.
        CommandResult result = c.onLine ? Kaltry(c.command, c.words) : RunCommand([&] {
            std::vector<std::string> words = {c.command};
            words.insert(words.end(), c.words.begin(), c.words.end());
            return words;
        }());
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // An empty `says` is found at position 0, so such a case passes with whatever standard
        // error holds.
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    std::remove(iniName);

    // The library is named once, with why it failed.
    CommandResult noLibrary = Kaltry("read", {"--library", "/nonexistent/libkaltry.so", "D1", "1"});
    // The first and the last occurrence coincide when the path is named once; that it is named at
    // all is covered by the "no library" case of the table.
    EXPECT_EQ(noLibrary.err.find("/nonexistent/libkaltry.so"), noLibrary.err.rfind("/nonexistent/libkaltry.so"))
        << noLibrary.err;
}

TEST_F(ExitStatus, VersionAndHelpOfEachCommand) {
    CommandResult version = RunCommand({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(version.out.rfind("kaltry ", 0), 0u) << version.out;
    for (const char* command : {"read", "write", "info", "scan", "stats"}) {
        CommandResult help = RunCommand({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_NE(help.out.find("--port"), std::string::npos) << command;
        // Both sides are booleans, so the check works in two directions: scan must offer
        // --interval and the other four must not.
        EXPECT_EQ(help.out.find("--interval") != std::string::npos, std::string(command) == "scan") << command;
    }
}

}  // namespace
}  // namespace kaltry::command_test
