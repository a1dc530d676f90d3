#include "tool/progress_bar.h"

#include <chrono>
#include <cstdio>

#include "tool/terminal.h"

namespace kaltry::tool {
namespace {

using Clock = std::chrono::steady_clock;

// The line appears once a transfer has taken this long (a short one never
// flickers) and is redrawn this often.
constexpr int kFirstDrawMs = 250;
constexpr int kRedrawMs = 100;
constexpr int kBarWidth = 24;
constexpr int kNarrowestBar = 8;

int CountDone(const Session& session, const std::vector<Operation*>& operations) {
    int done = 0;
    for (const Operation* operation : operations) done += session.Done(operation) ? 1 : 0;
    return done;
}

// Back to the start of the line, and the text padded with blanks to the
// width, so that nothing of a longer line before stays (blanks rather than
// an erase sequence, which not every console understands).
void Draw(const std::string& line, int columns) {
    std::string padded = line;
    if (static_cast<int>(padded.size()) < columns - 1) padded.resize(static_cast<size_t>(columns - 1), ' ');
    std::fprintf(stdout, "\r%s", padded.c_str());
    std::fflush(stdout);
}

void Wipe(int columns) {
    std::fprintf(stdout, "\r%s\r", std::string(static_cast<size_t>(columns > 1 ? columns - 1 : 0), ' ').c_str());
    std::fflush(stdout);
}

}  // namespace

bool ShowsProgress(const ToolOptions& options, size_t blocks) {
    return blocks > 1 && options.format == OutputFormat::kTable && !options.trace && OutputIsTerminal();
}

std::string ProgressLine(const std::string& what, int done, int total, double seconds, int columns) {
    char counts[96];
    double rate = seconds > 0 ? done / seconds : 0.0;
    std::snprintf(counts, sizeof counts, "%d/%d blocks  %.1f blocks/s", done, total, rate);
    std::string head = what + "  ";
    std::string tail = counts;
    // Room for the brackets and two blanks around the bar; the cursor's
    // column is left free so that the terminal does not wrap.
    int room = columns - 1 - static_cast<int>(head.size() + tail.size()) - 4;
    int width = room < kBarWidth ? room : kBarWidth;
    if (width < kNarrowestBar) return (head + tail).substr(0, columns > 1 ? static_cast<size_t>(columns - 1) : 0);
    int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * width / total) : 0;
    return head + "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '-') + "]  " + tail;
}

bool WaitWithProgress(Session& session, const std::vector<Operation*>& operations, int timeoutMs,
                      const std::string& what, bool show) {
    if (!show) return session.WaitAll(operations, timeoutMs);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(timeoutMs);
    const int total = static_cast<int>(operations.size());
    const int columns = OutputColumns();
    bool drawn = false;
    bool all = false;
    for (;;) {
        // The first wait lasts until the line is due; then one per redraw.
        const int slice = drawn ? kRedrawMs : kFirstDrawMs;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        all = session.WaitAll(operations, static_cast<int>(left < slice ? (left > 0 ? left : 0) : slice));
        const Clock::time_point now = Clock::now();
        if (all || session.Interrupted() || now >= end) break;
        const double seconds = std::chrono::duration<double>(now - start).count();
        Draw(ProgressLine(what, CountDone(session, operations), total, seconds, columns), columns);
        drawn = true;
    }
    if (drawn) Wipe(columns);
    return all;
}

}  // namespace kaltry::tool
