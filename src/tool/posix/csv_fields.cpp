// CSV files read with libcsv.
#include <csv.h>

#include <cstdio>

#include "tool/write_values.h"

namespace kaltry::tool {
namespace {

// Passed to libcsv as the untyped context of both callbacks. `current` collects the fields of the
// row being read; `rows` belongs to the caller.
struct Table {
    std::vector<std::vector<std::string>>* rows;
    std::vector<std::string> current;
};

// The length is needed: without its append-null option libcsv does not terminate the field.
void OnField(void* text, size_t length, void* context) {
    static_cast<Table*>(context)->current.emplace_back(static_cast<const char*>(text), length);
}

// Clearing `current` starts the next row; without it each row would repeat the fields before it.
void OnRow(int, void* context) {
    Table* table = static_cast<Table*>(context);
    table->rows->push_back(table->current);
    table->current.clear();
}

}  // namespace

// Rows are appended to what the caller passes, and those completed before a parse error stay there
// when this returns false.
bool ReadCsvFields(const std::string& path, std::vector<std::vector<std::string>>* rows, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read the CSV file '" + path + "' (--from): check its name";
        return false;
    }
    csv_parser parser;
    csv_init(&parser, 0);
    Table table{rows, {}};
    char chunk[4096];
    bool good = true;
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // csv_parse returns how many bytes it took; fewer than given means it stopped at an error.
        if (csv_parse(&parser, chunk, got, OnField, OnRow, &table) != got) {
            good = false;
            break;
        }
    }
    std::fclose(file);
    // Hands over a last row that has no newline after it, which csv_parse alone would still be
    // holding.
    if (good && csv_fini(&parser, OnField, OnRow, &table) != 0) good = false;
    if (!good) *error = path + " is not CSV: " + csv_strerror(csv_error(&parser));
    csv_free(&parser);
    return good;
}

}  // namespace kaltry::tool
