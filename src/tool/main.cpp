// The kaltry command.
#include <cstdio>
#include <string>

#include "tool/commands.h"
#include "tool/options.h"
#include "tool/status_names.h"
#ifdef KALTRY_WITH_GATEWAY
#include "gateway/gateway_command.h"
#endif

int main(int argc, char** argv) {
    using namespace kaltry::tool;
    const int first = FirstCommandWord(argc, argv);
    if (first > 0 && std::string(argv[first]) == "monitor") return RunMonitor(argc, argv, first);
    ToolOptions options;
    int simulator = 0;
    std::string error;
    if (!ParseToolArguments(argc, argv, &options, &simulator, &error)) {
        std::fprintf(stderr, "kaltry: %s\n", error.c_str());
        return kExitUsage;
    }
    if (simulator > 0 && options.command == "gateway") {
#ifdef KALTRY_WITH_GATEWAY
        return kaltry::gateway::RunGateway(argc, argv, simulator);
#else
        std::fprintf(stderr, "kaltry: the gateway runs on Linux only\n");
        return kExitUsage;
#endif
    }
    if (simulator > 0) return RunSim(argc, argv, simulator);
    if (options.version) {
        std::string tried;
        std::string library = FindDriverLibrary(options, &tried);
        std::printf("%s\ndriver library: %s\n", ToolVersion().c_str(),
                    library.empty() ? ("not found (looked at " + tried + ")").c_str() : library.c_str());
        return library.empty() ? kExitSystem : kExitOk;
    }
    if (options.help) {
        std::fputs(options.helpText.c_str(), stdout);
        return kExitOk;
    }
    if (options.command == "demo") return RunDemo(options);
    if (options.command == "read") return RunRead(options);
    if (options.command == "write") return RunWrite(options);
    if (options.command == "info") return RunInfo(options);
    if (options.command == "scan") return RunScan(options);
    if (options.command == "stats") return RunStats(options);
    if (options.command == "ports") return RunPorts(options);
    if (options.command == "discover") return RunDiscover(options);
    std::fprintf(stderr, "kaltry: unknown command '%s' (kaltry --help lists them)\n", options.command.c_str());
    return kExitUsage;
}
