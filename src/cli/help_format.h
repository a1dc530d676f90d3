// Help texts that fit an 80-column terminal: the option parser's layout,
// with descriptions broken into lines under their column.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kaltry::cli {

// Breaks `text` at blanks into lines of at most `width` characters.
std::string WrapText(const std::string& text, size_t width);

// Gives `app` (and the subcommands added to it afterwards) that layout,
// with option names in a column of `nameColumn` characters.
void UseWrappedHelp(CLI::App& app, size_t nameColumn);

}  // namespace kaltry::cli
