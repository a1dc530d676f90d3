/*
 * Turns a command's CSV or JSON text back into records that tests can compare by field name. For
 * CSV, libcsv calls back for each field and row end, the callbacks gather the rows in one
 * CsvTable, and the first row then names the fields of the later ones. Bad input is reported
 * through non-fatal gtest checks, so a test that has already failed still gets the records that
 * could be read.
 */
#include "tool/command/record_parsers.h"

#include <csv.h>
#include <gtest/gtest.h>

#include "tool/command/command_fixture.h"

namespace kaltry::command_test {
namespace {

struct CsvTable {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> current;
};

void OnField(void* text, size_t length, void* context) {
    static_cast<CsvTable*>(context)->current.emplace_back(static_cast<const char*>(text), length);
}

// Copies the fields gathered since the last row end, then clears them; without the clear, each row
// would also carry the fields of the rows before it.
void OnRow(int, void* context) {
    CsvTable* table = static_cast<CsvTable*>(context);
    table->rows.push_back(table->current);
    table->current.clear();
}

}  // namespace

std::vector<Row> ParseCsv(const std::string& text) {
    csv_parser parser;
    EXPECT_EQ(csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI), 0);
    CsvTable table;
    EXPECT_EQ(csv_parse(&parser, text.data(), text.size(), OnField, OnRow, &table), text.size())
        << csv_strerror(csv_error(&parser));
    // Must follow csv_parse and precede any use of the rows: a last line without a newline is
    // delivered only here, and CSV_STRICT_FINI makes an unclosed quote an error.
    EXPECT_EQ(csv_fini(&parser, OnField, OnRow, &table), 0);
    csv_free(&parser);
    std::vector<Row> records;
    if (table.rows.empty()) return records;
    const std::vector<std::string>& header = table.rows.front();
    for (size_t r = 1; r < table.rows.size(); ++r) {
        EXPECT_EQ(table.rows[r].size(), header.size()) << "row " << r;
        Row row;
        // Stops at the shorter of header and row, so a row of the wrong length fails the check
        // above without an out-of-range read.
        for (size_t i = 0; i < header.size() && i < table.rows[r].size(); ++i) row[header[i]] = table.rows[r][i];
        records.push_back(row);
    }
    return records;
}

std::vector<nlohmann::json> ParseJsonLines(const std::string& text) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : Lines(text)) {
        try {
            records.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::parse_error& error) {
            ADD_FAILURE() << "not JSON: '" << line << "': " << error.what();
        }
    }
    return records;
}

}  // namespace kaltry::command_test
