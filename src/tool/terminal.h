// The terminal standard output goes to, if any.
#pragma once

namespace kaltry::tool {

bool OutputIsTerminal();
// Whether standard error is a terminal (for progress bars).
bool ErrorsAreTerminal();
// Its width in columns; 80 when it does not say.
int OutputColumns();
// Its height in lines; 0 when it does not say.
int OutputRows();

}  // namespace kaltry::tool
