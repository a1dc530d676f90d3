// The command-line parser's complaints, said the way the kaltry programs
// say them: which option, what is wrong and where to look.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kaltry::cli {

// "--port needs a value", "unknown option '--frobnicate'", "--station is
// given twice: give it once", ... `program` names the help to look at.
std::string DescribeParseError(const CLI::ParseError& error, const std::string& program);

}  // namespace kaltry::cli
