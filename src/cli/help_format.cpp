/*
 * Breaks option and subcommand descriptions at blanks before CLI11 lays them out, taking the line
 * width from what the name column leaves of the terminal.
 */
#include "cli/help_format.h"

#include <memory>
#include <sstream>

namespace kaltry::cli {
namespace {

constexpr size_t kColumns = 80;

class WrappedHelp : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option* option) const override {
        return WrapText(CLI::Formatter::make_option_desc(option), Width());
    }

    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true), WrapText(sub->get_description(), Width()),
                                 get_column_width());
        return out.str();
    }

private:
    // A name column of 30 leaves 50 characters; from 60 on the result stays at 20, which also
    // keeps the unsigned subtraction from wrapping.
    size_t Width() const { return get_column_width() + 20 < kColumns ? kColumns - get_column_width() : 20; }
};

}  // namespace

std::string WrapText(const std::string& text, size_t width) {
    std::string out;
    std::string line;
    std::istringstream words(text);
    std::string word;
    // Extraction drops line breaks and repeated blanks, so the text's own layout is lost; a word
    // longer than width stays whole.
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    return out + line;
}

void UseWrappedHelp(CLI::App& app, size_t nameColumn) {
    auto formatter = std::make_shared<WrappedHelp>();
    formatter->column_width(nameColumn);
    app.formatter(formatter);
}

}  // namespace kaltry::cli
