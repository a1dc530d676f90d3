// The progress line of a read or write that spans many blocks: drawn on
// the terminal while the blocks complete, blocks done of the total and the
// rate, and wiped before the result is shown. Nothing is drawn when
// standard output is not a terminal, the output is CSV or JSON, frames are
// traced, or the transfer is one block.
#pragma once

#include <string>
#include <vector>

#include "tool/host_session.h"
#include "tool/options.h"

namespace kaltry::tool {

// Whether a transfer of that many blocks shows the line.
bool ShowsProgress(const ToolOptions& options, size_t blocks);

// The line: "read D0 10000  [#######-------]  143/286 blocks  95.2 blocks/s",
// fitted into columns (the bar shrinks, then goes).
std::string ProgressLine(const std::string& what, int done, int total, double seconds, int columns);

// The line of one transfer while it is waited for: Update after each look
// at the operations (it draws once the transfer has taken a while, and
// then at most every redraw period), End before the result is shown.
struct Progress {
    std::string what;
    bool show = false;
    int columns = 0;
    bool drawn = false;
    double startedSeconds = 0;
    double drawnSeconds = 0;
};
Progress StartProgress(const std::string& what, bool show);
void UpdateProgress(Progress& progress, const Session& session, const std::vector<Operation*>& operations);
void EndProgress(Progress& progress);

}  // namespace kaltry::tool
