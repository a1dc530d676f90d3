// The real-time runner's portable part: one run opens every line, starts
// each line's core, says where the lines are, and hands them to the
// system's part, which serves them until the run is stopped.
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "sim/runner/run.h"
#include "sim/runner/run_line.h"
#include "sim/runner/trace_text.h"

namespace kaltry::sim {

namespace {

// Runs as the observer that OpenLines gives each core when verbose; `context` is the RunLine
// registered there. The flush after each exchange lets a reader follow the log while the run goes
// on.
void LogExchange(void* context, const Exchange& exchange) {
    const RunLine& line = *static_cast<const RunLine*>(context);
    if (line.options->log == nullptr) return;
    std::fprintf(line.options->log, "%s\n", DescribeExchange(line.index, exchange).c_str());
    std::fflush(line.options->log);
}

// Joins with commas and no spaces: {1, 2, 10} gives "1,2,10", and no stations give an empty
// string.
std::string StationList(const std::vector<int>& stations) {
    std::string text;
    for (int station : stations) text += (text.empty() ? "" : ",") + std::to_string(station);
    return text;
}

bool OpenLines(const RunOptions& options, Micros origin, std::FILE* answerTimes, RunLines* lines, std::string* error) {
    const int total = static_cast<int>(options.devices.size()) + options.ptyCount;
    for (int i = 0; i < total; ++i) {
        auto line = std::make_unique<RunLine>();
        line->index = i;
        line->options = &options;
        line->answerTimes = answerTimes;
        if (!OpenPort(options, line.get(), error)) return false;
        line->core = std::make_unique<Line>();
        // The core's clock counts from `origin`, the same zero Serve subtracts, so times given to
        // the core later agree with this start.
        InitLine(*line->core, options.line, MonotonicMicros() - origin);
        // The raw pointer stays good after the move below, because moving the unique_ptr into the
        // vector leaves the RunLine at its address.
        if (options.verbose) SetObserver(*line->core, LogExchange, line.get());
        lines->push_back(std::move(line));
    }
    return true;
}

// Called when every line is open but none is served yet. The log comes first, then the paths, then
// the callback, which therefore runs before any input is read and delays serving until it returns.
void Announce(const RunOptions& options, const RunLines& lines) {
    std::vector<std::string> paths;
    for (const auto& line : lines) {
        const std::string fifo =
            options.line.lineFifo > 1 ? ", answers in chunks of " + std::to_string(options.line.lineFifo) : "";
        Say(options, "line %d on %s%s%s: stations %s, %u baud, turnaround %.3f ms%s", line->index, line->path.c_str(),
            line->link.empty() ? "" : " linked as ", line->link.c_str(), StationList(options.line.stations).c_str(),
            options.line.baud, static_cast<double>(options.line.turnaround) / 1000.0, fifo.c_str());
        paths.push_back(line->path);
    }
    for (const FaultRule& rule : options.line.faults) Say(options, "fault %s", DescribeFault(rule).c_str());
    if (options.pathsOut != nullptr) {
        for (const std::string& path : paths) std::fprintf(options.pathsOut, "%s\n", path.c_str());
        // Without the flush, a program reading the paths through a pipe could wait for them as
        // long as the run lasts.
        std::fflush(options.pathsOut);
    }
    if (options.onReady != nullptr) options.onReady(options.readyContext, paths);
}

}  // namespace

void Say(const RunOptions& options, const char* format, ...) {
    if (options.log == nullptr) return;
    std::fputs("kaltry-sim: ", options.log);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(options.log, format, arguments);
    va_end(arguments);
    std::fputc('\n', options.log);
    std::fflush(options.log);
}

// Callers check that line.answerTimes is not null. `at` is the raw monotonic clock, not the time
// since `origin`, and every CR in one write gets the same value: two answers ending in one write
// give two lines with equal times.
void NoteAnswerEnds(const RunLine& line, Micros at, const char* written, int length) {
    for (int i = 0; i < length; ++i) {
        if (written[i] == '\r') std::fprintf(line.answerTimes, "%d %lld\n", line.index, static_cast<long long>(at));
    }
}

void Summarise(const RunOptions& options, const RunLines& lines) {
    for (const auto& line : lines) {
        // These counts come from the core; `lost` at the end is the runner's own, raised when a
        // write takes fewer characters than were due.
        const LineStats& s = line->core->stats;
        Say(options,
            "line %d: %lld frames, %lld answers (%lld ER), %lld for other stations, %lld faults, %lld characters "
            "discarded, %lld lost",
            line->index, static_cast<long long>(s.frames), static_cast<long long>(s.answers),
            static_cast<long long>(s.errorAnswers), static_cast<long long>(s.otherStation),
            static_cast<long long>(s.faultsFired), static_cast<long long>(s.discarded),
            static_cast<long long>(line->lost));
    }
}

// Declaration order matters here: locals are destroyed in reverse, so the lines close and remove
// their links first, then the answer-times file they point to closes, and the signal handlers go
// last.
int RunSimulator(const RunOptions& options) {
    std::string error;
    if (!CheckLines(options, &error)) {
        Say(options, "%s", error.c_str());
        return kExitUsage;
    }
    StopHandlers stop;
    // Installed before any line opens, so a stop request during opening is remembered and ends the
    // run once Serve looks for it, with the links still removed.
    if (options.handleSignals && !stop.Install(&error)) {
        Say(options, "%s", error.c_str());
        return kExitSystem;
    }
    const Micros origin = MonotonicMicros();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> answerTimes(nullptr, &std::fclose);
    if (!options.answerTimesPath.empty()) {
        answerTimes.reset(std::fopen(options.answerTimesPath.c_str(), "w"));
        if (!answerTimes) {
            // FileOpenCause may read errno, so it is called before anything else can change it.
            Say(options, "cannot write the answer times to %s%s", options.answerTimesPath.c_str(),
                FileOpenCause().c_str());
            return kExitSystem;
        }
    }
    RunLines lines;
    if (!OpenLines(options, origin, answerTimes.get(), &lines, &error)) {
        Say(options, "%s", error.c_str());
        return kExitSystem;
    }
    Announce(options, lines);
    return Serve(options, lines, origin);
}

}  // namespace kaltry::sim
