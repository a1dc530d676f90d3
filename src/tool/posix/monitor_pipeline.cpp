/*
 * Carries line segments through the tracker and writes what comes out: packets to the capture,
 * frames to the trace, and exchanges as JSON or CSV records or a closing table. BeginPipeline
 * comes first, then PushSegment for traffic and PushTime for passing time, and EndPipeline last.
 * All of them share one MonitorPipeline, which points to the caller's options, so those must
 * outlive it. A capture write that fails during the run does not stop the other outputs; it is
 * remembered and reported by EndPipeline.
 */
#include "tool/monitor_pipeline.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <ctime>

#include "monitor/capture.h"
#include "monitor/station_table.h"
#include "tool/frame_dump.h"
#include "tool/report.h"

namespace kaltry::tool {
namespace {

using monitor::Direction;
using monitor::ExchangeRecord;
using monitor::FrameNote;
using monitor::Micros;

// Microseconds in, three decimals out, so nothing is rounded away: 1500 gives "1.500 ms".
std::string MsText(Micros us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(us) / 1000.0);
    return text;
}

// An empty list means no filter. When both lists are given, station and command must both match.
bool Wanted(const MonitorOptions& options, int station, const std::string& command) {
    if (!options.stations.empty() &&
        std::find(options.stations.begin(), options.stations.end(), station) == options.stations.end()) {
        return false;
    }
    if (!options.commands.empty() &&
        std::find(options.commands.begin(), options.commands.end(), command) == options.commands.end()) {
        return false;
    }
    return true;
}

// An answer is matched by the command of its request, so filtering by command keeps both halves of
// an exchange. Once any filter is set, frames of unknown class are dropped, as they cannot be
// matched.
bool NoteWanted(const MonitorOptions& options, const FrameNote& note) {
    if (options.stations.empty() && options.commands.empty()) return true;
    const std::string command =
        note.info.cls == monitor::FrameClass::kCommand ? std::string(note.info.name, 3) : note.requestCommand;
    return note.info.cls != monitor::FrameClass::kUnknown && Wanted(options, note.info.station, command);
}

// The station and command filters are not applied here: the capture gets every note. After the
// first failure nothing more is written, which also keeps the first error text.
void WriteCapture(MonitorPipeline& p, const FrameNote& note) {
    if (p.capture == nullptr || p.failed) return;
    const std::string block = monitor::PacketBlock(note.segment, note.direction);
    if (std::fwrite(block.data(), 1, block.size(), p.capture) != block.size()) {
        p.failed = true;
        p.error = "cannot write the capture " + p.options->capture + ": " + std::strerror(errno);
    }
}

// An unanswered exchange has no answer frame to show in the trace, so it gets a line of its own
// there. Table format prints no records, only that line when tracing. The flush lets a program
// reading through a pipe see records as they come.
void Records(MonitorPipeline& p, const std::vector<ExchangeRecord>& exchanges) {
    for (const ExchangeRecord& record : exchanges) {
        const bool unanswered = record.outcome == "timeout" || record.outcome == "outage";
        if (p.options->trace && unanswered && Wanted(*p.options, record.station, record.command)) {
            std::fprintf(p.traceOut, "#%" PRId64 " %s: no answer (%s)\n", record.number, record.command.c_str(),
                         record.outcome == "timeout" ? "time-out" : "cut by an outage of a tapped device");
        }
        if (!Wanted(*p.options, record.station, record.command)) continue;
        if (p.options->format == OutputFormat::kJson) {
            std::fputs((ExchangeJson(record, p.tracker.start) + "\n").c_str(), stdout);
        } else if (p.options->format == OutputFormat::kCsv) {
            std::fputs(ExchangeCsv(record, p.tracker.start).c_str(), stdout);
        }
    }
    if (!exchanges.empty()) std::fflush(stdout);
}

}  // namespace

// UTC with six decimals: 1500000 gives "1970-01-01T00:00:01.500000Z". TraceLine cuts this text at
// a fixed position, so the layout of the date must not change.
std::string WallText(Micros at) {
    const std::time_t seconds = static_cast<std::time_t>(at / 1000000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(at % 1000000));
    return text;
}

std::string TraceLine(const FrameNote& note, Micros start) {
    const monitor::Segment& s = note.segment;
    char head[160];
    // Adding 11 skips the ten characters of the date and the "T", leaving the time of day. The
    // first time column counts from `start`, and both columns use the segment's last character.
    std::snprintf(head, sizeof head, "#%-5" PRId64 " %10" PRId64 " us %s %s %-7s", note.number, s.last - start,
                  WallText(s.last).c_str() + 11,
                  note.direction == Direction::kCommand  ? "->"
                  : note.direction == Direction::kAnswer ? "<-"
                                                         : "..",
                  s.kind == monitor::SegmentKind::kFrame ? monitor::DirectionName(note.direction)
                                                         : monitor::SegmentKindName(s.kind));
    std::string line = head;
    // A negative gap or response time means there is none; zero is a real value and is printed.
    if (note.sincePrevious >= 0) line += "  gap " + MsText(note.sincePrevious);
    if (note.response >= 0)
        line += "  response " + MsText(note.response) + " to #" + std::to_string(note.requestNumber);
    // Marks return early, before the part that annotates bytes and errors. For a return, `first`
    // is the moment of loss and `last` that of reopening, so their difference is the length of the
    // outage.
    if (s.kind == monitor::SegmentKind::kOutage) return line + "  the tapped device went away\n";
    if (s.kind == monitor::SegmentKind::kBack) {
        return line + "  the tapped device is open again after " + MsText(s.last - s.first) + " without it\n";
    }
    line += "  " + AnnotateFrame(s.bytes.data(), static_cast<int>(s.bytes.size()));
    const monitor::FrameInfo& info = note.info;
    if (info.cls == monitor::FrameClass::kAnswer && !info.ok) {
        char code[200];
        std::snprintf(code, sizeof code, "  ER %02X: %s", info.errorCode & 0xFF, monitor::ErrorMeaning(info.errorCode));
        line += code;
    }
    if (info.cls == monitor::FrameClass::kCommand && info.commandCode != 0) {
        char code[200];
        std::snprintf(code, sizeof code, "  (a controller answers ER %02X: %s)", info.commandCode,
                      monitor::ErrorMeaning(info.commandCode));
        line += code;
    }
    if ((note.flags & monitor::kFlagLongGap) != 0) line += "  longest gap " + MsText(s.longestGap);
    if (note.flags != 0) line += "  [" + monitor::FlagNames(note.flags) + "]";
    return line + "\n";
}

// The ordered JSON type keeps the keys in the order they are set here. Missing values become null
// instead of being left out, so each record has the same keys. An answer frame is missing at 0,
// but code and response time only below 0, since 0 is valid for them.
std::string ExchangeJson(const ExchangeRecord& r, Micros start) {
    nlohmann::ordered_json j;
    j["time"] = WallText(r.at);
    j["us"] = r.at - start;
    j["frame"] = r.number;
    j["answer_frame"] = r.answerNumber > 0 ? nlohmann::ordered_json(r.answerNumber) : nlohmann::ordered_json(nullptr);
    j["station"] = r.station;
    j["command"] = r.command;
    j["request"] = r.request;
    j["outcome"] = r.outcome;
    j["code"] = r.code >= 0 ? nlohmann::ordered_json(r.code) : nlohmann::ordered_json(nullptr);
    j["meaning"] =
        r.code >= 0 ? nlohmann::ordered_json(monitor::ErrorMeaning(r.code)) : nlohmann::ordered_json(nullptr);
    j["response_us"] = r.response >= 0 ? nlohmann::ordered_json(r.response) : nlohmann::ordered_json(nullptr);
    j["retransmission"] = r.retransmission;
    j["bad_checksum"] = r.badChecksum;
    j["long_gap"] = r.longGap;
    j["wrong_count"] = r.wrongCount;
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const monitor::RegisterValue& v : r.values) {
        values.push_back({{"register", std::string(1, v.area) + std::to_string(v.address)}, {"value", v.value}});
    }
    j["values"] = values;
    return j.dump();
}

// The column order must match the order in which ExchangeCsv joins its fields; change both
// together.
std::string ExchangeCsvHeader() {
    return "time,us,frame,answer_frame,station,command,outcome,code,response_us,retransmission,bad_checksum,long_gap,"
           "wrong_count,"
           "values,request\n";
}

// Register values share one column, separated by spaces: area 'D', address 100 and value 5 give
// "D100=5". Missing numbers leave an empty column, so the later ones do not shift.
std::string ExchangeCsv(const ExchangeRecord& r, Micros start) {
    std::string values;
    for (const monitor::RegisterValue& v : r.values) {
        if (!values.empty()) values += ' ';
        values += std::string(1, v.area) + std::to_string(v.address) + "=" + std::to_string(v.value);
    }
    char code[8] = "";
    // Two hexadecimal digits, unlike the plain number in the JSON record: 18 is written as "12"
    // here.
    if (r.code >= 0) std::snprintf(code, sizeof code, "%02X", r.code & 0xFF);
    return WallText(r.at) + "," + std::to_string(r.at - start) + "," + std::to_string(r.number) + "," +
           (r.answerNumber > 0 ? std::to_string(r.answerNumber) : "") + "," + std::to_string(r.station) + "," +
           r.command + "," + r.outcome + "," + code + "," + (r.response >= 0 ? std::to_string(r.response) : "") + "," +
           (r.retransmission ? "1" : "0") + "," + (r.badChecksum ? "1" : "0") + "," + (r.longGap ? "1" : "0") + "," +
           (r.wrongCount ? "1" : "0") + "," + CsvField(values) + "," + CsvField(r.request) + "\n";
}

bool BeginPipeline(MonitorPipeline& p, const MonitorOptions& options, const std::vector<std::string>& devices,
                   std::string* error) {
    p.options = &options;
    monitor::TrackerConfig config;
    // Both limits are given in milliseconds and may have fractions: 1.5 becomes 1500 microseconds.
    config.gapLimit = static_cast<Micros>(options.gapMs * 1000.0);
    config.timeout = static_cast<Micros>(options.timeoutMs * 1000.0);
    config.devicePerDirection = devices.size() > 1;
    p.tracker = monitor::MakeTracker(config);
    p.devices = devices;
    // With JSON or CSV the trace goes to stderr, so that stdout carries nothing but records.
    p.traceOut = options.format == OutputFormat::kTable ? stdout : stderr;
    if (!options.capture.empty()) {
        p.capture = std::fopen(options.capture.c_str(), "wb");
        if (p.capture == nullptr) {
            *error = "cannot write the capture " + options.capture + ": " + std::strerror(errno);
            return false;
        }
        std::string head = monitor::SectionHeaderBlock("kaltry monitor");
        // Interfaces are written in the order of `devices`, the order by which Listen numbers the
        // source of its segments.
        for (const std::string& device : devices) head += monitor::InterfaceBlock(device);
        // Flushing the header now makes a full disk show up before listening begins, not at the
        // end of a long run.
        if (std::fwrite(head.data(), 1, head.size(), p.capture) != head.size() || std::fflush(p.capture) != 0) {
            *error = "cannot write the capture " + options.capture + ": " + std::strerror(errno);
            return false;
        }
    }
    if (options.format == OutputFormat::kCsv) {
        std::fputs(ExchangeCsvHeader().c_str(), stdout);
        std::fflush(stdout);
    }
    return true;
}

// One segment can yield several notes and exchanges. Frames are traced before the exchanges they
// finish are recorded.
void PushSegment(MonitorPipeline& p, const monitor::Segment& segment) {
    std::vector<FrameNote> notes;
    std::vector<ExchangeRecord> exchanges;
    // Time is moved up to the start of the segment first, so a request whose time-out has already
    // passed is closed before these bytes are considered as its answer.
    monitor::TrackTime(p.tracker, segment.first, &exchanges);
    monitor::TrackSegment(p.tracker, segment, &notes, &exchanges);
    for (const FrameNote& note : notes) {
        WriteCapture(p, note);
        // Outage and return marks are traced whatever the filters say, because they explain gaps
        // in all traffic. A partial frame cut by the outage may carry the same flag, but it is
        // ordinary traffic and has to pass the filter.
        const bool mark =
            (note.flags & monitor::kFlagOutage) != 0 && note.segment.kind != monitor::SegmentKind::kPartial;
        if (p.options->trace && (mark || NoteWanted(*p.options, note))) {
            std::fputs(TraceLine(note, p.tracker.start).c_str(), p.traceOut);
        }
    }
    if (p.options->trace) std::fflush(p.traceOut);
    Records(p, exchanges);
}

// Lets time-outs fall due while the line is quiet and no segment arrives to move the time on.
// Flushing the capture here, not per packet, keeps the file current at one flush for each call.
void PushTime(MonitorPipeline& p, Micros now) {
    std::vector<ExchangeRecord> exchanges;
    monitor::TrackTime(p.tracker, now, &exchanges);
    Records(p, exchanges);
    if (p.capture != nullptr) std::fflush(p.capture);
}

// Exchanges still open are finished before the table is printed, so that they are counted in it.
// The table is dated by the last time the tracker saw, not by the clock, which suits a replayed
// capture too.
bool EndPipeline(MonitorPipeline& p, std::string* error) {
    std::vector<ExchangeRecord> exchanges;
    monitor::FinishTracking(p.tracker, &exchanges);
    Records(p, exchanges);
    if (p.options->format == OutputFormat::kTable) {
        std::fputs(monitor::StationTable(p.tracker, p.tracker.lastSeen).c_str(), stdout);
        std::fflush(stdout);
    }
    if (p.capture != nullptr) {
        // fclose writes out what is still buffered, so it can be the first call to fail. An
        // earlier error is kept in preference to this one.
        if (std::fclose(p.capture) != 0 && !p.failed) {
            p.failed = true;
            p.error = "cannot write the capture " + p.options->capture + ": " + std::strerror(errno);
        }
        p.capture = nullptr;
    }
    if (p.failed) *error = p.error;
    return !p.failed;
}

}  // namespace kaltry::tool
