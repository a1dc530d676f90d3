#include "tool/progress_bar.h"

#include <chrono>
#include <cstdio>

#include "tool/terminal.h"

namespace kaltry::tool {
namespace {

double SecondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

Progress StartProgress(const std::string& what, bool show) {
    Progress progress;
    progress.what = what;
    progress.show = show;
    progress.columns = show ? OutputColumns() : 0;
    progress.startedSeconds = SecondsNow();
    return progress;
}

void UpdateProgress(Progress& progress, const Session& session, const std::vector<Operation*>& operations) {
    if (!progress.show) return;
    const double now = SecondsNow();
    const double since = now - progress.startedSeconds;
    if (since * 1000 < kFirstDrawMs) return;
    if (progress.drawn && (now - progress.drawnSeconds) * 1000 < kRedrawMs) return;
    Draw(ProgressLine(progress.what, CountDone(session, operations), static_cast<int>(operations.size()), since,
                      progress.columns),
         progress.columns);
    progress.drawn = true;
    progress.drawnSeconds = now;
}

void EndProgress(Progress& progress) {
    if (progress.drawn) Wipe(progress.columns);
    progress.drawn = false;
}

}  // namespace kaltry::tool
