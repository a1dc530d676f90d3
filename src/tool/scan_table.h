// The table of a scan: one row per register block, with its latest values,
// their age and the latest error, and a line of errors per station.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/options.h"
#include "tool/register_ref.h"

namespace kaltry::tool {

struct ScanRow {
    int station;
    RegisterRef reg;
    int count;
    bool everRead;        // values below are from a good read
    uint32_t lastGoodMs;  // when they were read
    int32_t lastStatus;   // of the latest attempt
    std::vector<uint16_t> words;
    std::vector<uint8_t> bits;
    int errors;  // failed attempts so far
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
// The same with the words in a view of --view, every line within
// `columns` characters: values that do not fit go on to lines of their own
// under the VALUES column.
std::string ScanTable(const std::vector<ScanRow>& rows, uint32_t nowMs, ValueView view, WordOrder order, int columns);
// "station 1: 0 errors   station 2: 3 errors (latest: no-response)".
std::string ScanStationErrors(const std::vector<ScanRow>& rows);
// Text of several parts joined by `separator`, broken into lines of at
// most `columns` characters between the parts.
std::string WrapParts(const std::vector<std::string>& parts, const std::string& separator, int columns);
// A text of parts joined by ", " in lines of at most `columns` characters,
// each line after the first starting with `indent`.
std::string IndentedLines(const std::string& text, int columns, const std::string& indent);
// The first `rows` lines of a text (all when it has no more, or rows is 0),
// the last of them saying how many more there are.
std::string FitLines(const std::string& text, int rows);
// The status line and the station errors within `columns`.
std::string ScanStatusLines(const ScanHeading& heading, int columns);
std::string ScanStationErrorLines(const std::vector<ScanRow>& rows, int columns);

}  // namespace kaltry::tool
