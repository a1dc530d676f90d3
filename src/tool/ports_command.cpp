// ports: the serial devices of this system, with their stable names, the
// USB adapter behind each, its driver, and who holds it.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "tool/commands.h"
#include "tool/line_finder.h"
#include "tool/line_kind.h"
#include "tool/status_names.h"

namespace kaltry::tool {
namespace {

// The separator goes in front of a word once the text holds something, so {"a", "b"} gives "a, b"
// and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// USB id, vendor and product are joined by single spaces with empty parts skipped, so a missing
// vendor leaves no double space. The serial number is labelled because it could pass for part of
// the product name. The dash appears only when all four are empty.
std::string Adapter(const PortEntry& port) {
    std::string text = port.usbId;
    for (const std::string* part : {&port.vendor, &port.product}) {
        if (!part->empty()) text += (text.empty() ? "" : " ") + *part;
    }
    if (!port.serial.empty()) text += " serial " + port.serial;
    return text.empty() ? "-" : text;
}

}  // namespace

// Arguments and format are checked before the devices are listed, so a usage error touches no
// hardware and exits with a different code from a failed listing.
int RunPorts(const ToolOptions& options) {
    if (!options.arguments.empty()) {
        std::fprintf(stderr, "kaltry: ports takes no arguments (kaltry ports --help)\n");
        return kExitUsage;
    }
    if (options.format == OutputFormat::kCsv) {
        std::fprintf(stderr, "kaltry: ports prints a table or JSON (--format table|json)\n");
        return kExitUsage;
    }
    std::vector<PortEntry> ports;
    std::string error;
    if (!ListPorts(&ports, &error)) {
        std::fprintf(stderr, "kaltry: cannot list the serial devices: %s\n", error.c_str());
        return kExitSystem;
    }
    // One JSON object per line, with no array around them. This branch comes before the test for
    // an empty list, so with no devices a JSON reader gets no output and a success code, not the
    // sentence meant for people.
    if (options.format == OutputFormat::kJson) {
        for (const PortEntry& port : ports) {
            nlohmann::json record = {{"device", port.device}, {"names", port.names},     {"usb", port.usbId},
                                     {"vendor", port.vendor}, {"product", port.product}, {"serial", port.serial},
                                     {"driver", port.driver}, {"held_by", port.holders}};
            std::printf("%s\n", record.dump().c_str());
        }
        return kExitOk;
    }
    if (ports.empty()) {
        std::printf("no serial devices found (a pseudo-terminal is not listed: give its path to --port)\n");
        return kExitOk;
    }
    for (const PortEntry& port : ports) {
        std::printf("%s\n", port.device.c_str());
        for (const std::string& name : port.names) std::printf("  name     %s\n", name.c_str());
        std::printf("  adapter  %s\n", Adapter(port).c_str());
        std::printf("  driver   %s\n", port.driver.empty() ? "-" : port.driver.c_str());
        // The string from Joined is a temporary that lives until printf returns, so its c_str() is
        // valid here but must not be kept in a pointer.
        std::printf("  held by  %s\n",
                    port.holders.empty() ? "nobody (that this user can see)" : Joined(port.holders).c_str());
    }
    return kExitOk;
}

}  // namespace kaltry::tool
