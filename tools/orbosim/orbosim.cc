// orbosim: the developer's simulated appliance.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "simboard.h"

namespace {

// The command list, printed to stderr with exit status 2 when no command or an unknown one is
// given, and to stdout with status 0 for help.
const char kUsage[] =
    "usage: orbosim COMMAND ...\n"
    "  board ROOT [options]   make a simulated appliance root (orbosim board --help)\n"
    "  run ROOT PKG [...]     run the real updater on it with a live progress bar (on a keyed\n"
    "                         unit through orboverify --run)\n"
    "  package DIR [...]      write an upgrade package (VERSION and images; --sign KEY signs it)\n"
    "  plan ROOT PKG          what an update would do to the flash, without doing it\n"
    "  flash ROOT [--svg F]   show the flash map (table, and an SVG picture)\n"
    "  events ROOT [--class N] print the unit's event log, oldest event first\n";

// args[0] is ROOT and the rest are board options. With no arguments the help goes to stderr and
// the status is 2. Otherwise the exit status is 2 for a bad option, 1 when building fails and 0 on
// success.
int Board(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(orbo::sim::BoardHelp(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    orbo::sim::BoardSpec spec;
    std::string error;
    std::vector<std::string> options(args.begin() + 1, args.end());
    // The options are scanned for --help before they are parsed, so "ROOT --bogus --help" still
    // prints help and exits 0 instead of reporting --bogus.
    for (const auto& o : options) {
        if (o == "--help" || o == "-h") {
            std::fputs(orbo::sim::BoardHelp(), stdout);
            return 0;
        }
    }
    if (!orbo::sim::ParseBoardOptions(options, &spec, &error)) {
        std::fprintf(stderr, "orbosim board: %s\n", error.c_str());
        return 2;
    }
    if (!orbo::sim::BuildBoard(args[0], spec, &error)) {
        std::fprintf(stderr, "orbosim board: %s\n", error.c_str());
        return 1;
    }
    // The summary shows the spec as parsing left it, defaults included.
    std::printf("simulated %s board in %s (model %s, version %s.%s build %s)\n",
                spec.junior ? "junior" : "standard", args[0].c_str(), spec.model.c_str(),
                spec.major.c_str(), spec.minor.c_str(), spec.build.c_str());
    return 0;
}

}  // namespace

// argv[1] picks the command and argv[2..] go to it unchanged. Each command returns its own exit
// status.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "board") return Board(args);
    if (command == "run") return orbo::sim::Run(args);
    if (command == "flash") return orbo::sim::FlashMap(args);
    if (command == "plan") return orbo::sim::Plan(args);
    if (command == "package") return orbo::sim::Package(args);
    if (command == "events") return orbo::sim::Events(args);
    // Help is checked only after every real command name, so "help" is never handed on as an
    // argument.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fprintf(stderr, "orbosim: unknown command %s\n%s", command.c_str(), kUsage);
    return 2;
}
