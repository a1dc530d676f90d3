#include "tool/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kaltry::tool {

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

bool ErrorsAreTerminal() { return ::isatty(STDERR_FILENO) != 0; }

int OutputColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
    return 80;
}

int OutputRows() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_row;
    return 0;
}

}  // namespace kaltry::tool
