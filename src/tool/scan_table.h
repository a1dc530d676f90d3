// The table of a scan: one row per register block, with its latest values,
// their age and the latest error, and a line of errors per station.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/register_ref.h"

namespace kaltry::tool {

struct ScanRow {
    int station;
    RegisterRef reg;
    int count;
    bool everRead;             // values below are from a good read
    uint32_t lastGoodMs;       // when they were read
    int32_t lastStatus;        // of the latest attempt
    std::vector<uint16_t> words;
    std::vector<uint8_t> bits;
    int errors;                // failed attempts so far
};

struct ScanHeading {
    std::string device;
    uint32_t baud;
    int cycle;
    uint32_t elapsedMs;
    uint32_t framesSent;
    uint32_t framesReceived;
    uint32_t timeouts;
};

// The status line: "scan /dev/pts/3 38400 baud | cycle 12 | 3.2 s | frames
// 40 sent, 40 received | 0 time-outs".
std::string ScanStatusLine(const ScanHeading& heading);
// The rows as a table with a header line; values of words in hexadecimal,
// bits as 0/1 characters; the age as seconds since the last good read, "-"
// when there was none.
std::string ScanTable(const std::vector<ScanRow>& rows, uint32_t nowMs);
// "station 1: 0 errors   station 2: 3 errors (latest: no-response)".
std::string ScanStationErrors(const std::vector<ScanRow>& rows);

}  // namespace kaltry::tool
