#include "gateway/gateway_command.h"

#include <CLI/CLI.hpp>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "cli/help_format.h"
#include "cli/parse_errors.h"
#include "gateway/event_log.h"
#include "gateway/gateway.h"
#include "gateway/map_file.h"
#include "gateway/status_report.h"
#include "tool/options.h"
#include "tool/status_names.h"
#include "tool/stop_signals.h"

namespace kaltry::gateway {
namespace {

struct GatewayOptions {
    std::string config;
    std::string listen;
    std::vector<std::string> devices;
    std::string library;
    std::string log;
    bool check = false;
    bool status = false;
};

const char kDescription[] =
    "Serves the controllers of one or more serial lines to Modbus/TCP clients, through the driver: reads from a "
    "cache kept fresh by polling, writes at once. The map file (TOML) names the lines, the Modbus unit ids and "
    "the registers; see docs/gateway.md.";

void Describe(CLI::App& app, GatewayOptions* options) {
    app.description(kDescription);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    cli::UseWrappedHelp(app, 26);
    app.add_option("--config", options->config, "the map file (required)")->type_name("FILE");
    app.add_option("--listen", options->listen, "listen on HOST:PORT instead of the map's (port 0: any free one)")
        ->type_name("HOST:PORT");
    app.add_option("--device", options->devices,
                   "the device of a line instead of the map's (repeatable; LINE= may be left out with one line)")
        ->type_name("[LINE=]PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--check", options->check, "check the map file and exit");
    app.add_flag("--status", options->status, "print the health of every unit of a running gateway and exit");
    app.add_option("--library", options->library, "the driver library")->type_name("PATH");
    app.add_option("--log", options->log, "append the log (JSON, one object a line) to FILE instead of stderr")
        ->type_name("FILE");
}

MapOverrides OverridesOf(const GatewayOptions& options) {
    MapOverrides overrides;
    overrides.listen = options.listen;
    for (const std::string& device : options.devices) {
        size_t equals = device.find('=');
        if (equals == std::string::npos || device.find('/') < equals) {
            overrides.devices.push_back({"", device});
        } else {
            overrides.devices.push_back({device.substr(0, equals), device.substr(equals + 1)});
        }
    }
    return overrides;
}

int Serve(const GatewayOptions& options, const GatewayMap& map) {
    tool::ToolOptions toolOptions;
    toolOptions.library = options.library;
    std::string tried;
    std::string library = tool::FindDriverLibrary(toolOptions, &tried);
    if (library.empty()) {
        std::fprintf(stderr,
                     "kaltry gateway: cannot find the driver library %s (looked at %s);\n"
                     "        give its path with --library PATH or in $KALTRY_LIBRARY\n",
                     "libkaltry.so", tried.c_str());
        return tool::kExitSystem;
    }
    auto gateway = std::make_unique<Gateway>();
    gateway->map = map;
    std::mutex mutex;
    std::condition_variable stop;
    bool stopAsked = false;
    tool::StopSignals signals([&] {
        std::lock_guard<std::mutex> hold(mutex);
        stopAsked = true;
        stop.notify_all();
    });
    std::string error;
    if (!StartGateway(gateway.get(), library, &error)) {
        LogEvent("error", "start_failed", {{"reason", error}});
        std::fprintf(stderr, "kaltry gateway: %s\n", error.c_str());
        return tool::kExitSystem;
    }
    nlohmann::json lines = nlohmann::json::array();
    for (const MapLine& line : map.lines) lines.push_back({{"name", line.name}, {"device", line.device}});
    LogEvent("info", "listening",
             {{"map", map.path},
              {"host", map.listenHost},
              {"port", gateway->server.port},
              {"lines", lines},
              {"units", map.units.size()},
              {"paced", map.paced},
              {"inter_frame_gap_ms", map.interFrameGapMs},
              {"blocks", map.blocks.size()}});
    {
        std::unique_lock<std::mutex> hold(mutex);
        stop.wait(hold, [&] { return stopAsked; });
    }
    LogEvent("info", "stopping", {});
    StopGateway(gateway.get());
    LogEvent("info", "stopped", {});
    return tool::kExitOk;
}

}  // namespace

int RunGateway(int argc, char** argv, int first) {
    GatewayOptions options;
    CLI::App app{"", "kaltry gateway"};
    Describe(app, &options);
    try {
        app.parse(argc - first, argv + first);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return tool::kExitOk;
    } catch (const CLI::ParseError& failure) {
        std::fprintf(stderr, "kaltry: %s\n", cli::DescribeParseError(failure, "kaltry gateway").c_str());
        return tool::kExitUsage;
    }
    if (options.config.empty()) {
        std::fprintf(stderr, "kaltry gateway: give the map file: --config FILE (see examples/gateway.toml)\n");
        return tool::kExitUsage;
    }
    if (options.check && options.status) {
        std::fprintf(stderr, "kaltry gateway: give --check or --status, not both\n");
        return tool::kExitUsage;
    }
    GatewayMap map;
    std::string error;
    if (!LoadMapFile(options.config, OverridesOf(options), &map, &error)) {
        std::fprintf(stderr, "kaltry gateway: %s\n", error.c_str());
        return tool::kExitUsage;
    }
    if (options.check) {
        std::printf("%s: ok: %zu line(s), %zu unit(s), %zu block(s), %zu poll group(s); listens on %s:%d\n",
                    options.config.c_str(), map.lines.size(), map.units.size(), map.blocks.size(), map.polls.size(),
                    map.listenHost.c_str(), map.listenPort);
        return tool::kExitOk;
    }
    if (options.status) return PrintStatus(map, stdout);
    std::FILE* log = nullptr;
    if (!options.log.empty()) {
        log = std::fopen(options.log.c_str(), "a");
        if (log == nullptr) {
            std::fprintf(stderr, "kaltry gateway: cannot append to the log file '%s': check the folder and rights\n",
                         options.log.c_str());
            return tool::kExitSystem;
        }
        SetLogOutput(log);
    }
    int exit = Serve(options, map);
    SetLogOutput(nullptr);
    if (log != nullptr) std::fclose(log);
    return exit;
}

}  // namespace kaltry::gateway
