/*
 * Formats the results of read, scan and stats, and keeps the tallies behind the timing figures.
 * The functions return text and leave the choice of stream to the caller. A StationTiming is fed
 * from two sides, AddOutcome for completed requests and AddAnswer for timed answers, so its
 * requests and answers may differ. The summary line, the CSV and the JSON are then made from the
 * same tallies.
 */
#include "tool/report.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kaltry::tool {
namespace {

using Json = nlohmann::ordered_json;

// The station is blanked because the formats show it separately or not at all. The address is
// passed in so that each value of a block gets its own name: the second word of a block at D100 is
// D101.
std::string RegisterText(const RegisterRef& reg, int32_t address) {
    RegisterRef plain = reg;
    plain.station = -1;
    plain.address = address;
    return FormatRegister(plain);
}

Json ValueJson(const ShownValue& value) {
    switch (value.kind) {
        case ShownValue::Kind::kInteger: return Json(value.integer);
        case ShownValue::Kind::kReal: return Json(value.real);
        case ShownValue::Kind::kText: return Json(value.text);
        case ShownValue::Kind::kNone: break;
    }
    return Json(nullptr);
}

// Indent -1 keeps the object on one line. The replace handler puts a substitute character for
// invalid UTF-8, where the default would throw.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace

std::string IsoTimestamp() {
    using namespace std::chrono;
    system_clock::time_point now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two parts belong together: 1500 ms
    // since the epoch is second 1 and 500 ms.
    long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm parts{};
    {
        static std::mutex gmtimeMutex;
        // gmtime returns a pointer to shared storage, so the result is copied out before another
        // thread in this function can overwrite it.
        std::lock_guard<std::mutex> hold(gmtimeMutex);
        parts = *std::gmtime(&seconds);
    }
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, ms);
    return text;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled: 5" pipe becomes "5"" pipe".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// withCycle must agree with the records that follow: ReadCsvRows writes the cycle column when
// record.cycle is not negative.
std::string ReadCsvHeader(bool withCycle) {
    return std::string("time,") + (withCycle ? "cycle," : "") +
           "station,register,value,status,status_name,response_ms\n";
}

std::string ReadCsvRows(const ReadRecord& record) {
    const std::string name = StatusName(record.status, RequestKind::kRead);
    auto row = [&](const std::string& reg, const std::string& value) {
        std::string line = CsvField(record.time) + ",";
        if (record.cycle >= 0) line += std::to_string(record.cycle) + ",";
        line += std::to_string(record.station) + "," + CsvField(reg) + "," + CsvField(value) + "," +
                std::to_string(record.status) + "," + CsvField(name) + "," + std::to_string(record.responseMs) + "\n";
        return line;
    };
    // A failed request has no values, yet gets one row under its first register, so the failure
    // shows in the log.
    if (record.values.empty()) return row(RegisterText(record.reg, record.reg.address), "");
    std::string out;
    for (const ShownValue& value : record.values) out += row(RegisterText(record.reg, value.address), value.text);
    return out;
}

// The ordered JSON type keeps keys in the order they are set here, so this order is the layout of
// the line.
std::string ReadJsonLine(const ReadRecord& record) {
    Json json;
    json["time"] = record.time;
    if (record.cycle >= 0) json["cycle"] = record.cycle;
    json["station"] = record.station;
    json["register"] = RegisterText(record.reg, record.reg.address);
    json["count"] = record.count;
    json["view"] = record.view;
    Json values = Json::array();
    for (const ShownValue& value : record.values) values.push_back(ValueJson(value));
    json["values"] = values;
    json["status"] = record.status;
    json["status_name"] = StatusName(record.status, RequestKind::kRead);
    json["response_ms"] = record.responseMs;
    return Dump(json);
}

// A record without values gives an empty string, so a failure has to be reported by the caller.
std::string ReadTableLines(const ReadRecord& record) {
    std::string out;
    for (const ShownValue& value : record.values) {
        char line[96];
        std::snprintf(line, sizeof line, "%-7s %s\n", RegisterText(record.reg, value.address).c_str(),
                      value.text.c_str());
        out += line;
    }
    return out;
}

// lastStatus is overwritten by successes too, so TimingLine names a status only while the latest
// request is a failed one.
void AddOutcome(StationTiming* timing, int32_t status) {
    ++timing->requests;
    timing->lastStatus = status;
    if (status != 0) ++timing->errors;
}

void AddAnswer(StationTiming* timing, uint32_t ms) {
    ++timing->answers;
    // The first answer sets both bounds, since minMs starts at 0 and no time could be below that.
    // Answers of 20 and 11 ms give minimum 11 and maximum 20.
    if (timing->answers == 1 || ms < timing->minMs) timing->minMs = ms;
    if (timing->answers == 1 || ms > timing->maxMs) timing->maxMs = ms;
    timing->totalMs += ms;
}

// Adds an empty entry for a station not met before. The pointer goes into the vector, so it must
// not be kept across a call that may add another station.
StationTiming* TimingOf(std::vector<StationTiming>* timings, int station) {
    for (StationTiming& timing : *timings) {
        if (timing.station == station) return &timing;
    }
    StationTiming fresh;
    fresh.station = station;
    timings->push_back(fresh);
    return &timings->back();
}

namespace {

// Without answers the mean is 0 instead of a division by zero; 40 ms over 3 answers give 13.3 when
// printed.
double MeanMs(const StationTiming& timing) {
    return timing.answers > 0 ? static_cast<double>(timing.totalMs) / timing.answers : 0.0;
}

}  // namespace

std::string TimingLine(const StationTiming& timing) {
    char text[200];
    int used = std::snprintf(text, sizeof text, "station %d: %d request%s, %d error%s", timing.station, timing.requests,
                             timing.requests == 1 ? "" : "s", timing.errors, timing.errors == 1 ? "" : "s");
    // The response part is appended at offset used, and left out when there was no answer to
    // measure.
    if (timing.answers > 0 && used > 0) {
        std::snprintf(text + used, sizeof text - static_cast<size_t>(used),
                      ", response min %lu / mean %.1f / max %lu ms over %d answer%s",
                      static_cast<unsigned long>(timing.minMs), MeanMs(timing),
                      static_cast<unsigned long>(timing.maxMs), timing.answers, timing.answers == 1 ? "" : "s");
    }
    std::string line = text;
    if (timing.lastStatus != 0) line += std::string(" (latest: ") + StatusName(timing.lastStatus) + ")";
    return line;
}

std::string StatsCsv(const StatsReport& report) {
    std::string out = "time,station,name,value\n";
    auto row = [&](const std::string& station, const std::string& name, const std::string& value) {
        out += CsvField(report.time) + "," + station + "," + CsvField(name) + "," + CsvField(value) + "\n";
    };
    for (size_t i = 0; i < report.stations.size(); ++i) {
        const StationTiming& timing = report.stations[i];
        std::string station = std::to_string(timing.station);
        // A station without a probe entry counts as status 0.
        int32_t probe = i < report.probes.size() ? report.probes[i] : 0;
        row(station, "status", std::to_string(probe));
        row(station, "status_name", StatusName(probe));
        row(station, "requests", std::to_string(timing.requests));
        row(station, "errors", std::to_string(timing.errors));
        row(station, "answers", std::to_string(timing.answers));
        // Without answers the three response rows are left out, where StatsJson writes null.
        if (timing.answers > 0) {
            char mean[32];
            std::snprintf(mean, sizeof mean, "%.1f", MeanMs(timing));
            row(station, "response_min_ms", std::to_string(timing.minMs));
            row(station, "response_mean_ms", mean);
            row(station, "response_max_ms", std::to_string(timing.maxMs));
        }
    }
    // An empty station field marks the figures of the port.
    for (int i = 0; i < 5; ++i) row("", report.statistics.names[i], std::to_string(report.statistics.counters[i]));
    row("", "response time-outs", std::to_string(report.statistics.timeouts));
    row("", "retransmissions", std::to_string(report.statistics.retries));
    return out;
}

std::string StatsJson(const StatsReport& report) {
    std::string out;
    for (size_t i = 0; i < report.stations.size(); ++i) {
        const StationTiming& timing = report.stations[i];
        int32_t probe = i < report.probes.size() ? report.probes[i] : 0;
        Json json;
        json["time"] = report.time;
        json["station"] = timing.station;
        json["answering"] = probe == 0;
        json["status"] = probe;
        json["status_name"] = StatusName(probe);
        json["requests"] = timing.requests;
        json["errors"] = timing.errors;
        json["answers"] = timing.answers;
        if (timing.answers > 0) {
            // The library reads this list of name and value pairs as an object.
            json["response_ms"] = {{"min", timing.minMs}, {"mean", MeanMs(timing)}, {"max", timing.maxMs}};
        } else {
            json["response_ms"] = nullptr;
        }
        out += Dump(json);
    }
    // The last line is the port's own object; it has a "port" key in place of "station", by which
    // a reader can tell it apart.
    Json port;
    port["time"] = report.time;
    port["port"] = report.device;
    Json counters = Json::object();
    for (int i = 0; i < 5; ++i) counters[report.statistics.names[i]] = report.statistics.counters[i];
    port["counters"] = counters;
    port["timeouts"] = report.statistics.timeouts;
    port["retries"] = report.statistics.retries;
    out += Dump(port);
    return out;
}

}  // namespace kaltry::tool
