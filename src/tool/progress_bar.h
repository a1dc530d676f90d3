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

// Waits like Session::WaitAll (true when every operation completed within
// timeoutMs), drawing the line meanwhile when show is set.
bool WaitWithProgress(Session& session, const std::vector<Operation*>& operations, int timeoutMs,
                      const std::string& what, bool show);

}  // namespace kaltry::tool
