/*
 * Pins the text of the scan display: the table of registers, the error counts per station and the
 * status line. The same kinds of rows and heading are then given long contents to check that the
 * output is broken within a column limit without losing values. The functions get the current time
 * and the width as arguments, so the expected text is fixed and needs no clock or terminal.
 */
#include "tool/scan_table.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

TEST(ScanTable, RowsShowValuesAgesAndErrorsPerStation) {
    // The third row has never been read, so its flag is false and it carries no values, only
    // status 21 and three errors.
    std::vector<ScanRow> rows = {
        {1, {-1, Area::kWords, 100}, 2, true, 1000, 0, {0x0001, 0xBEEF}, {}, 0},
        {1, {-1, Area::kBits, 20}, 10, true, 2500, 0, {}, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}, 0},
        {2, {-1, Area::kWords, 0}, 1, false, 0, 21, {}, {}, 3},
    };
    // Ages are the given time less the row's own: 3000 - 1000 ms is 2.0 s and 3000 - 2500 ms is
    // 0.5 s. Words print as four hexadecimal digits, bits in groups of eight, so ten bits give
    // "10110000 11".
    EXPECT_EQ(ScanTable(rows, 3000),
              "STATION  REGISTER  COUNT     AGE  STATUS               VALUES\n"
              "      1  D100          2   2.0 s  ok                   0001 BEEF\n"
              "      1  I20          10   0.5 s  ok                   10110000 11\n"
              "      2  D0            1       -  no-response          (no values yet)\n");
    EXPECT_EQ(ScanStationErrors(rows), "station 1: 0 errors   station 2: 3 errors (latest: no-response)");
    ScanHeading heading = {"/dev/pts/3", 38400, 12, 3250, 40, 39, 1};
    // The 3250 ms appear as 3.2 s, not 3.3 s.
    EXPECT_EQ(ScanStatusLine(heading),
              "scan /dev/pts/3 38400 baud | cycle 12 | 3.2 s | frames 40 sent, 39 received | 1 time-outs");
}

// Long rows and status lines stay within the terminal's columns.
TEST(ScanTable, NothingWrapsPastTheColumns) {
    std::vector<uint16_t> words(40);
    // Each word equals its index, so all forty print differently, 0000 to 0027, and a dropped one
    // can be noticed.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i);
    std::vector<ScanRow> rows = {{1, {-1, Area::kWords, 100}, 40, true, 0, 0, words, {}, 0},
                                 {12, {-1, Area::kBits, 0}, 100, true, 0, 0, {}, std::vector<uint8_t>(100, 1), 0}};
    for (int columns : {80, 100}) {
        std::string table = ScanTable(rows, 0, ValueView::kDefault, WordOrder::kHighFirst, columns);
        size_t start = 0;
        size_t values = 0;
        while (start < table.size()) {
            // The table closes its last row with a newline too, so the search finds one for each
            // line and needs no fallback, unlike the loop further down.
            size_t end = table.find('\n', start);
            EXPECT_LE(end - start, static_cast<size_t>(columns)) << table.substr(start, end - start);
            start = end + 1;
        }
        for (int i = 0; i < 40; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", i);
            // Counts the values whose four digits occur anywhere in the table, whichever line they
            // were moved to.
            values += table.find(hex) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(values, 40u) << "every value is still shown";
    }
    ScanHeading heading = {"/dev/serial/by-id/usb-FTDI_adapter-if00-port0", 115200, 12345, 3250000, 40000, 39999, 12};
    for (const std::string& text : {ScanStatusLines(heading, 80), ScanStationErrorLines(rows, 40)}) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // These texts may end without a newline, so the last line runs to the end of the text.
            if (end == std::string::npos) end = text.size();
            EXPECT_LE(end - start, 80u);
            start = end + 1;
        }
    }
}

}  // namespace
}  // namespace kaltry::tool
