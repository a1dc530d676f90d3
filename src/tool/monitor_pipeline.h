// What `kaltry monitor` does with each segment of a tapped line, live or
// from a capture: pairing and figures (monitor/tracker.h), the trace, the
// records on standard output, the capture file, and the table at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "monitor/tracker.h"
#include "tool/monitor_options.h"

namespace kaltry::tool {

struct MonitorPipeline {
    const MonitorOptions* options = nullptr;
    monitor::Tracker tracker;
    std::vector<std::string> devices;
    std::FILE* capture = nullptr;
    std::FILE* traceOut = stdout;  // stderr when the records have standard output
    bool failed = false;           // the capture could not be written
    std::string error;
};

// Opens the capture (when asked) and writes its header; the CSV header.
// False with a message.
bool BeginPipeline(MonitorPipeline& pipeline, const MonitorOptions& options, const std::vector<std::string>& devices,
                   std::string* error);
void PushSegment(MonitorPipeline& pipeline, const monitor::Segment& segment);
void PushTime(MonitorPipeline& pipeline, monitor::Micros now);
// Ends every exchange, prints the final table (format table), closes the
// capture. False when the capture could not be written.
bool EndPipeline(MonitorPipeline& pipeline, std::string* error);

// The trace line of one frame; the record texts of one exchange.
std::string TraceLine(const monitor::FrameNote& note, monitor::Micros start);
std::string ExchangeJson(const monitor::ExchangeRecord& record, monitor::Micros start);
std::string ExchangeCsvHeader();
std::string ExchangeCsv(const monitor::ExchangeRecord& record, monitor::Micros start);
// "2027-01-03T19:45:01.123456Z".
std::string WallText(monitor::Micros at);

}  // namespace kaltry::tool
