// Every command with --format json and --format csv, alone and with
// --trace, --stats or both: standard output holds records and nothing
// else, read back by nlohmann-json and libcsv; the trace and the
// statistics are on standard error. The commands without --format refuse
// it by name and print nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tool/command/command_fixture.h"
#include "tool/command/record_parsers.h"

namespace kaltry::command_test {
namespace {

// Each test gets its own simulator, with stations 1 and 2 answering. Station 9 is not among them,
// so the cases that ask for it run into a silent station. A failed assertion in SetUp keeps the
// test body from running.
class EveryFormat : public CommandTest {
protected:
    void SetUp() override { ASSERT_TRUE(StartSimulator({"--stations", "1,2", "--pattern"})); }
};

// One command line and the shape of its output. JSON and CSV are counted apart because they group
// values differently: a read of two words is one JSON record but two CSV rows.
struct CommandCase {
    const char* command;
    std::vector<std::string> words;
    size_t jsonRecords;  // for one run
    // 0 leaves the number of rows open; the test then asks only for at least one.
    size_t csvRows;
    const char* csvColumn;  // a column every CSV row has
};

// The scan shows how the counts multiply: 2 stations times 2 cycles give 4 JSON records, and 2
// words in each give 8 CSV rows.
const CommandCase kCommands[] = {
    {"read", {"D100", "2"}, 1, 2, "value"},
    {"read", {"--station", "9", "--timeout", "50", "D100", "2"}, 1, 1, "status_name"},  // silent: one record
    {"read", {"I0", "4"}, 1, 4, "value"},
    {"scan", {"--station", "1,2", "--count", "2", "--interval", "10", "D100", "2"}, 4, 8, "cycle"},
    {"stats", {"--station", "1,9", "--timeout", "50"}, 3, 0, "name"},
};

TEST_F(EveryFormat, StandardOutputHoldsOnlyRecords) {
    // The empty set is the plain run, which must show no trace on standard error.
    const std::vector<std::vector<std::string>> extras = {{}, {"--trace"}, {"--stats"}, {"--trace", "--stats"}};
    for (const CommandCase& c : kCommands) {
        for (const std::vector<std::string>& extra : extras) {
            for (const char* format : {"json", "csv"}) {
                std::vector<std::string> words = {"--format", format};
                // Options go in before the case's own words, since those end with the register and
                // count.
                words.insert(words.end(), extra.begin(), extra.end());
                words.insert(words.end(), c.words.begin(), c.words.end());
                std::string shown = std::string(c.command);
                for (const std::string& word : words) shown += " " + word;
                SCOPED_TRACE(shown);
                CommandResult result = Kaltry(c.command, words);
                ASSERT_TRUE(result.exited);
                // 1 is accepted because the cases with station 9 get no answer from it; a refused
                // command line, which exits with 2, still fails here.
                EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.err;
                if (std::string(format) == "json") {
                    std::vector<nlohmann::json> records = ParseJsonLines(result.out);
                    EXPECT_EQ(records.size(), c.jsonRecords) << result.out;
                    for (const nlohmann::json& record : records) EXPECT_TRUE(record.is_object()) << record;
                } else {
                    std::vector<Row> rows = ParseCsv(result.out);
                    if (c.csvRows > 0) {
                        EXPECT_EQ(rows.size(), c.csvRows) << result.out;
                    }
                    EXPECT_FALSE(rows.empty()) << result.out;
                    for (Row& row : rows) EXPECT_TRUE(row.count(c.csvColumn)) << result.out;
                }
                bool trace = std::find(extra.begin(), extra.end(), "--trace") != extra.end();
                bool stats = std::find(extra.begin(), extra.end(), "--stats") != extra.end();
                // Comparing with the flag checks both directions: the trace is there when asked
                // for and absent otherwise.
                EXPECT_EQ(result.err.find("-> Transmit") != std::string::npos, trace) << result.err;
                // The stats command is left out here, as statistics are what it reports in its
                // records.
                if (stats && std::string(c.command) != "stats") {
                    EXPECT_NE(result.err.find("Frames Transmitted"), std::string::npos) << result.err;
                }
            }
        }
    }
}

TEST_F(EveryFormat, CommandsWithoutFormatsRefuseIt) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
        {"write", {"D100", "1"}}, {"info", {}}, {"demo", {}}};
    for (const auto& [command, words] : commands) {
        for (const char* format : {"json", "csv"}) {
            SCOPED_TRACE(std::string(command) + " --format " + format);
            std::vector<std::string> all = {"--format", format, "--trace", "--stats"};
            all.insert(all.end(), words.begin(), words.end());
            // Kaltry() would add --port and --baud, so demo is run directly and with --format as
            // its only option.
            CommandResult result =
                std::string(command) == "demo" ? RunCommand({"demo", "--format", format}) : Kaltry(command, all);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find(std::string(command) + " has no --"), std::string::npos) << result.err;
        }
    }
}

}  // namespace
}  // namespace kaltry::command_test
