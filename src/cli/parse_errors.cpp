/*
 * Turns a CLI11 exception into one line, looking at its class first and at the wording of its
 * message second, so the branches depend on CLI11's English texts. The helpers cut the option or
 * the stray word out of that message. An empty name skips the mismatch branch, and the message
 * then goes out whole with the help hint.
 */
#include "cli/parse_errors.h"

namespace kaltry::cli {
namespace {

// The option a CLI11 message starts with ("--port: 1 required ...").
std::string LeadingName(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || text[0] != '-') return "";
    return text.substr(0, colon);
}

// The word after "expected: " in CLI11's extras message.
std::string UnexpectedWord(const std::string& text) {
    size_t at = text.find("expected: ");
    if (at == std::string::npos) at = text.find("expected:");
    if (at == std::string::npos) return "";
    // From "not expected: --frob 3" this keeps " --frob 3" and the result is "--frob": only the
    // first of several words is reported.
    std::string rest = text.substr(text.find(':', at) + 1);
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    size_t space = rest.find(' ');
    return space == std::string::npos ? rest : rest.substr(0, space);
}

}  // namespace

std::string DescribeParseError(const CLI::ParseError& error, const std::string& program) {
    const std::string text = error.what();
    const std::string help = " (" + program + " --help lists them)";
    const std::string name = LeadingName(text);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !name.empty()) {
        if (text.find("missing") != std::string::npos || text.find("0 required") != std::string::npos) {
            return name + " needs a value";
        }
        if (text.find("At Most") != std::string::npos || text.find("received") != std::string::npos) {
            return name + " is given more than once: give it once";
        }
        return name + ": " + text.substr(name.size() + 1);
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        std::string word = UnexpectedWord(text);
        if (!word.empty() && word[0] == '-') return "unknown option '" + word + "'" + help;
        return "unexpected argument '" + word + "'" + help;
    }
    // This and the next class pass on CLI11's own wording, without the hint that unknown words
    // get.
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) return text;
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) return text;
    return text + help;
}

}  // namespace kaltry::cli
