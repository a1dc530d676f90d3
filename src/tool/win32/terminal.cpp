/*
 * Asks the Win32 console behind a standard handle for its mode or its window size. A handle
 * redirected to a file or a pipe fails these calls, which means "no terminal" or the fallback
 * size.
 */
#include "tool/terminal.h"

#include <windows.h>

namespace kaltry::tool {

bool OutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool ErrorsAreTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int OutputColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        // Both edges lie inside the window: Left 0 and Right 119 make 120 columns.
        int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns >= 40) return columns;
    }
    return 80;
}

int OutputRows() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        return info.srWindow.Bottom - info.srWindow.Top + 1;
    }
    return 0;
}

}  // namespace kaltry::tool
