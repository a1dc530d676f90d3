// What read, scan and stats print, in the three formats of --format:
//
// - table: for people (read: a line a value; scan: scan_table.h);
// - csv: a header line, then a row a value: time, [cycle,] station,
//   register, value, status, status_name, response_ms; a request that
//   failed gives one row with an empty value;
// - json: one object a line: time, [cycle,] station, register, count,
//   view, values, status, status_name, response_ms.
//
// `time` is the wall clock in ISO 8601, UTC, to the millisecond.
// `response_ms` is the time from handing the request to the driver until it
// completed (poll tick, line and answer; all blocks of a split request).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/host_session.h"
#include "tool/options.h"
#include "tool/status_names.h"
#include "tool/value_view.h"

namespace kaltry::tool {

struct ReadRecord {
    std::string time;
    int cycle;  // -1: not a scan
    int station;
    RegisterRef reg;  // its station is not printed: `station` is
    int count;
    std::string view;
    int32_t status;
    uint32_t responseMs;
    std::vector<ShownValue> values;  // empty unless status is 0
};

std::string IsoTimestamp();

std::string CsvField(const std::string& text);
std::string ReadCsvHeader(bool withCycle);
std::string ReadCsvRows(const ReadRecord& record);
std::string ReadJsonLine(const ReadRecord& record);
// The read command's table: "D100    0x04D2   1234   1234", "I20     1".
std::string ReadTableLines(const ReadRecord& record);

// Response times and errors of one station over a command. The response
// time of an answer is from the (last) transmission of its frame to the
// answer's arrival, as the driver traces them.
struct StationTiming {
    int station = 0;
    int requests = 0;  // completed
    int errors = 0;    // of them, failed
    int answers = 0;   // answers timed
    uint32_t minMs = 0;
    uint32_t maxMs = 0;
    uint64_t totalMs = 0;
    int32_t lastStatus = 0;
};

void AddOutcome(StationTiming* timing, int32_t status);
void AddAnswer(StationTiming* timing, uint32_t ms);
StationTiming* TimingOf(std::vector<StationTiming>* timings, int station);
// "station 1: 12 requests, 0 errors, response min 11 / mean 13.4 / max 20 ms"
std::string TimingLine(const StationTiming& timing);

// stats in CSV (time, station, name, value: a row a figure; the port's
// counters have no station) and JSON (an object per station, then one for
// the port).
struct StatsReport {
    std::string time;
    std::string device;
    std::vector<StationTiming> stations;
    std::vector<int32_t> probes;  // the probe status of each station
    PortStatistics statistics;
};
std::string StatsCsv(const StatsReport& report);
std::string StatsJson(const StatsReport& report);

}  // namespace kaltry::tool
