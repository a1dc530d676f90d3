// The command's CSV and JSON read back by real parsers: libcsv in its
// strict mode, nlohmann-json a line at a time.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kaltry::command_test {

using Row = std::map<std::string, std::string>;

// The records of a CSV text, by the names of its header; fails the test
// when the text is not strict CSV or a row has another number of fields.
std::vector<Row> ParseCsv(const std::string& text);
// One JSON value a line; a line that does not parse fails the test.
std::vector<nlohmann::json> ParseJsonLines(const std::string& text);

}  // namespace kaltry::command_test
