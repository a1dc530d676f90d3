// What read, scan and stats print for scripts, read back by real parsers:
// nlohmann-json for JSON, libcsv for CSV.
#include <nlohmann/json.hpp>

#include <regex>

#include "tool/command/command_fixture.h"
#include "tool/command/record_parsers.h"

namespace kaltry::command_test {
namespace {

// Runs read, stats and scan against a simulator and checks the parsed records instead of the raw
// text. Each test passes standard output to ParseCsv or ParseJsonLines and then checks how many
// records came as well as their fields. For read and scan, CSV has a row per value, while JSON has
// one record with the values in an array. IsIsoTime judges the time field of both formats:
// regex_match must cover the whole text, so a time without its three decimals or its final Z
// fails.
bool IsIsoTime(const std::string& text) {
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    return std::regex_match(text, iso);
}

// A failed ASSERT in SetUp keeps the test body from running, so the tests can count on a started
// simulator. Two stations are served so that a mix-up shows: a patterned word is 0x100 times the
// station plus the address, which makes D0 of station 2 equal to 512.
class Formats : public CommandTest {
protected:
    void SetUp() override { ASSERT_TRUE(StartSimulator({"--stations", "1,2", "--pattern"})); }
};

TEST_F(Formats, ReadAsCsvAndJsonInEveryView) {
    struct ViewCase {
        std::vector<std::string> words;
        // One entry per CSV row. The u32 view joins two words, so D100 with count 2 gives a single
        // row: 356 * 65536 + 357 = 23331173 with the high word first, and 357 * 65536 + 356 =
        // 23396708 with low-first.
        std::vector<std::string> csvValues;
        // The JSON type counts too: hex values are expected as strings, those of the other views
        // as numbers. A brace list becomes an array, so {512} stands for [512].
        nlohmann::json jsonValues;
    };
    // Station 1 with --pattern: D100 = 0x0164, D101 = 0x0165.
    const ViewCase cases[] = {
        {{"D100", "2"}, {"356", "357"}, {356, 357}},
        {{"--view", "hex", "D100", "2"}, {"0x0164", "0x0165"}, {"0x0164", "0x0165"}},
        {{"--station", "2", "--view", "signed", "D0", "1"}, {"512"}, {512}},
        {{"--view", "u32", "D100", "2"}, {"23331173"}, {23331173}},
        {{"--view", "u32", "--order", "low-first", "D100", "2"}, {"23396708"}, {23396708}},
        {{"I0", "4"}, {"1", "0", "0", "1"}, {1, 0, 0, 1}},
    };
    for (const ViewCase& c : cases) {
        std::vector<std::string> csvWords = {"--format", "csv"};
        csvWords.insert(csvWords.end(), c.words.begin(), c.words.end());
        CommandResult csv = Kaltry("read", csvWords);
        ASSERT_EQ(csv.exitCode, 0) << csv.err;
        std::vector<Row> rows = ParseCsv(csv.out);
        // Fatal on a mismatch, because the loop below uses the row number as an index into
        // csvValues.
        ASSERT_EQ(rows.size(), c.csvValues.size()) << csv.out;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]["value"], c.csvValues[i]) << csv.out;
            EXPECT_EQ(rows[i]["status"], "0");
            EXPECT_EQ(rows[i]["status_name"], "ok");
            EXPECT_TRUE(IsIsoTime(rows[i]["time"])) << rows[i]["time"];
            EXPECT_GE(std::stoi(rows[i]["response_ms"]), 0);
        }

        std::vector<std::string> jsonWords = {"--format", "json"};
        jsonWords.insert(jsonWords.end(), c.words.begin(), c.words.end());
        CommandResult json = Kaltry("read", jsonWords);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        std::vector<nlohmann::json> records = ParseJsonLines(json.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["values"], c.jsonValues);
        EXPECT_EQ(records[0]["status"], 0);
        EXPECT_EQ(records[0]["status_name"], "ok");
        EXPECT_TRUE(IsIsoTime(records[0]["time"].get<std::string>()));
        EXPECT_TRUE(records[0]["station"].is_number());
        EXPECT_TRUE(records[0]["register"].is_string());
        EXPECT_TRUE(records[0]["response_ms"].is_number());
    }
}

// Station 9 is not simulated. Its silence makes the exit code 1, yet station 1 keeps its full
// record and station 9 gets one with a status.
TEST_F(Formats, AFailedReadIsARecordToo) {
    CommandResult json =
        Kaltry("stats", {"--format", "json", "--station", "1,9", "--timeout", "50", "--retries", "4", "--count", "3"});
    EXPECT_EQ(json.exitCode, 1);
    std::vector<nlohmann::json> records = ParseJsonLines(json.out);
    ASSERT_EQ(records.size(), 3u) << json.out;  // two stations, then the port
    EXPECT_EQ(records[0]["station"], 1);
    EXPECT_EQ(records[0]["answering"], true);
    EXPECT_TRUE(records[0]["response_ms"]["min"].is_number());
    EXPECT_EQ(records[0]["requests"], 3);  // the probe and two unit checks
    EXPECT_EQ(records[0]["answers"], 3);
    EXPECT_LE(records[0]["response_ms"]["min"].get<double>(), records[0]["response_ms"]["mean"].get<double>());
    EXPECT_LE(records[0]["response_ms"]["mean"].get<double>(), records[0]["response_ms"]["max"].get<double>());
    EXPECT_EQ(records[1]["station"], 9);
    EXPECT_EQ(records[1]["status"], 21);
    EXPECT_EQ(records[1]["status_name"], "no-response");
    // With no answer there is nothing to time, so null stands where station 1 has min, mean and
    // max.
    EXPECT_TRUE(records[1]["response_ms"].is_null());
    EXPECT_EQ(records[2]["port"], Line());
    EXPECT_TRUE(records[2]["counters"]["Frames Transmitted"].is_number());

    // As CSV the statistics come as name and value rows, and the port's own counters leave the
    // station empty. The flags accept the rows in any order.
    CommandResult csv = Kaltry("stats", {"--format", "csv", "--station", "1,9", "--timeout", "50", "--retries", "4"});
    std::vector<Row> rows = ParseCsv(csv.out);
    bool sawSilent = false;
    bool sawFrames = false;
    for (Row& row : rows) {
        sawSilent = sawSilent || (row["station"] == "9" && row["name"] == "status" && row["value"] == "21");
        sawFrames = sawFrames || (row["station"].empty() && row["name"] == "Frames Transmitted");
    }
    EXPECT_TRUE(sawSilent) << csv.out;
    EXPECT_TRUE(sawFrames) << csv.out;
}

TEST_F(Formats, ScanCyclesAsCsvAndJson) {
    // The "1:" ties I3 to station 1, so it is read once a cycle and not for both stations of
    // --station.
    CommandResult csv = Kaltry(
        "scan", {"--format", "csv", "--station", "1-2", "--count", "2", "--interval", "10", "D100", "2", "1:I3", "1"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    std::vector<Row> rows = ParseCsv(csv.out);
    ASSERT_EQ(rows.size(), 2u * (2 * 2 + 1)) << csv.out;  // two cycles of 2 stations x 2 words, and I3
    for (Row& row : rows) {
        EXPECT_TRUE(row["cycle"] == "1" || row["cycle"] == "2");
        if (row["register"] == "D101") {
            // 357 is 0x0165 and 613 is 0x0265: the same address, one station apart.
            EXPECT_EQ(row["value"], row["station"] == "1" ? "357" : "613");
        }
        if (row["register"] == "I3") {
            // The pattern sets the bits whose address divides by 3, so I3 is on.
            EXPECT_EQ(row["value"], "1");
        }
    }
    EXPECT_NE(csv.err.find("per station:"), std::string::npos) << "the summary stays off the CSV";

    CommandResult json = Kaltry("scan", {"--format", "json", "--count", "2", "--interval", "10", "D100", "4"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::vector<nlohmann::json> records = ParseJsonLines(json.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["cycle"], 2);
    // The extra parentheses keep the macro from splitting the brace list at its commas.
    EXPECT_EQ(records[1]["values"], (nlohmann::json{356, 357, 358, 359}));
}

}  // namespace
}  // namespace kaltry::command_test
