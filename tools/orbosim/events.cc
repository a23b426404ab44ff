// orbosim events: a unit's event log, oldest event first, as text a person reads.
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/path.h"
#include "commands.h"
#include "logs/internal/event_log.h"
#include "logs/internal/event_log_conf.h"
#include "oblib_file.h"
#include "orbo/unique_fd.h"
#include "orbo_log.h"

namespace orbo::sim {
namespace {

namespace ev = orbo::sdk::eventlog;

const char kEventsHelp[] =
    "usage: orbosim events ROOT [--class N]\n"
    "\n"
    "Prints the events of the appliance at ROOT, oldest first, one per line: the local time,\n"
    "the program, the user, the event code and the event's four strings, separated by tabs.\n"
    "The log is the one /etc/orbolog.conf names for the class (default: the class's own file).\n"
    "Classes: 1 and 2 system (default 1), 3 connections, 5 backup, 6 copy, 7 network backup,\n"
    "8 surveillance. Bytes that are not printable are shown as \\xNN. Exit status 0; 1 when the\n"
    "log is missing or damaged (the events before the damage are printed); 2 on a usage error.\n";

// The text with control bytes and backslashes escaped, so a log never drives the terminal.
std::string Printable(const std::string& s) {
    // Backslashes are doubled so that a literal "\x41" in a log cannot pass for an escape. Bytes
    // below 0x20 and 0x7F become upper-case \xNN; for example a tab becomes "\x09", which keeps
    // the output's tab separators unambiguous. Bytes 0x80 and above pass through unchanged.
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

const char* EventsHelp() {
    return kEventsHelp;
}

int Events(const std::vector<std::string>& args) {
    std::string root;
    int log_class = ORBO_LOG_CLASS_SYS;
    // A trailing "--class" with no value fails the first test, then fails the operand test because
    // it starts with '-', so it ends as a usage error with status 2.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kEventsHelp, stdout);
            return 0;
        }
        if (a == "--class" && i + 1 < args.size()) {
            char* end = nullptr;
            // The whole word must be a decimal number of a class that FindClass knows. For
            // example, "3x" stops `end` at 'x' and is refused with status 2.
            long v = std::strtol(args[++i].c_str(), &end, 10);
            if (end == args[i].c_str() || *end != '\0' ||
                ev::FindClass(static_cast<int>(v)) == nullptr) {
                std::fprintf(stderr, "orbosim events: no such log class %s\n", args[i].c_str());
                return 2;
            }
            log_class = static_cast<int>(v);
        } else if (root.empty() && !a.empty() && a[0] != '-') {
            root = a;
        } else {
            std::fputs(kEventsHelp, stderr);
            return 2;
        }
    }
    if (root.empty()) {
        std::fputs(kEventsHelp, stderr);
        return 2;
    }
    // Set before the conf lookup and RealPath below, which are the steps that locate the log file
    // for ROOT.
    setenv("ORBO_SYSROOT", root.c_str(), 1);
    // Dereferenced without a check: any --class value has already passed FindClass, and otherwise
    // the default class is used.
    const ev::ClassRow* row = ev::FindClass(log_class);
    std::string file = row->default_file;
    char value[32] = "";
    // A non-empty value for the class's key in the conf file replaces the class's default file
    // name.
    if (OBLIBFileGetKeyValue(ORBO_LOG_CONF, row->file_key, value, sizeof value, 0) > 0)
        file = value;
    const std::string real = orbo::sdk::RealPath(file.c_str());
    int raw = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        std::fprintf(stderr, "orbosim events: %s: no event log\n", file.c_str());
        return 1;
    }
    orbo::UniqueFd fd(raw);
    std::vector<ev::Record> recs;
    // ReadRing leaves the records it read before a failure in `recs`. They are printed first, so a
    // damaged log still shows its events before the status is reported.
    const ev::ReadStatus status = ev::ReadRing(fd.get(), &recs);
    for (const auto& r : recs) {
        char stamp[32] = "";
        time_t t = static_cast<time_t>(r.time);
        struct tm local {};
        // If localtime_r fails the stamp stays empty, and the line then starts with a tab.
        if (localtime_r(&t, &local) != nullptr)
            std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
        std::printf("%s\t%s\t%s\t0x%08X", stamp, Printable(r.program).c_str(),
                    Printable(r.user).c_str(), r.code);
        for (const auto& s : r.str) std::printf("\t%s", Printable(s).c_str());
        std::printf("\n");
    }
    switch (status) {
        case ev::ReadStatus::kOk:
            return 0;
        case ev::ReadStatus::kNotRing:
            std::fprintf(stderr, "orbosim events: %s is not an event log\n", file.c_str());
            return 1;
        case ev::ReadStatus::kDamaged:
            std::fprintf(stderr, "orbosim events: %s is damaged after %zu events\n", file.c_str(),
                         recs.size());
            return 1;
        case ev::ReadStatus::kIoError:
        default:
            std::fprintf(stderr, "orbosim events: %s: read error\n", file.c_str());
            return 1;
    }
}

}  // namespace orbo::sim
