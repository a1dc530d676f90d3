#include "tool/scan_table.h"

#include <gtest/gtest.h>

namespace kaltry::tool {
namespace {

TEST(ScanTable, RowsShowValuesAgesAndErrorsPerStation) {
    std::vector<ScanRow> rows = {
        {1, {-1, Area::kWords, 100}, 2, true, 1000, 0, {0x0001, 0xBEEF}, {}, 0},
        {1, {-1, Area::kBits, 20}, 10, true, 2500, 0, {}, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}, 0},
        {2, {-1, Area::kWords, 0}, 1, false, 0, 21, {}, {}, 3},
    };
    EXPECT_EQ(ScanTable(rows, 3000),
              "STATION  REGISTER  COUNT     AGE  STATUS               VALUES\n"
              "      1  D100          2   2.0 s  ok                   0001 BEEF\n"
              "      1  I20          10   0.5 s  ok                   10110000 11\n"
              "      2  D0            1       -  no-response          (no values yet)\n");
    EXPECT_EQ(ScanStationErrors(rows), "station 1: 0 errors   station 2: 3 errors (latest: no-response)");
    ScanHeading heading = {"/dev/pts/3", 38400, 12, 3250, 40, 39, 1};
    EXPECT_EQ(ScanStatusLine(heading),
              "scan /dev/pts/3 38400 baud | cycle 12 | 3.2 s | frames 40 sent, 39 received | 1 time-outs");
}

}  // namespace
}  // namespace kaltry::tool
