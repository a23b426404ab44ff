// Fuzz target for the crontab job-line parser and the schedule operations: any bytes as
// "/etc/crontab". Nothing may crash. Every job line that reads as a schedule is written again
// from what was read, and that line reads back the same. A job set for a command that no line
// runs reads back as set, and removing it leaves every other line as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_root.h"
#include "orbo_schedule.h"
#include "schedule/internal/crontab.h"

namespace crontab = orbo::sdk::crontab;
using orbo::fuzz::Check;
using orbo::fuzz::ReadAll;

namespace {

bool SameTimes(const ORBOSCHEDULE& a, const ORBOSCHEDULE& b) {
    return a.wday == b.wday && a.hourStart == b.hourStart && a.hourEnd == b.hourEnd &&
           a.hourInterval == b.hourInterval && a.minute == b.minute && a.runPerDay == b.runPerDay;
}

// A line read as a schedule, written again and read back, gives the same schedule.
void CheckRoundTrip(std::string_view line) {
    crontab::JobLine job;
    if (!crontab::SplitJobLine(line, &job)) return;
    ORBOSCHEDULE read{};
    if (crontab::ReadSchedule(job, &read, "fuzz") != crontab::ReadError::kNone) return;
    if (!crontab::TimesValid(read) || !crontab::CommandValid(job.command)) return;
    // One run a day whatever the step: the line keeps only the start hour.
    if (read.hourStart == read.hourEnd) read.hourInterval = 0;
    const std::string written = crontab::FormatJobLine(read, job.command);
    crontab::JobLine again;
    Check(crontab::SplitJobLine(written, &again), "written line is no job");
    Check(again.command == job.command, "written line runs another command");
    ORBOSCHEDULE reread{};
    Check(crontab::ReadSchedule(again, &reread, "fuzz") == crontab::ReadError::kNone,
          "written line does not read");
    Check(SameTimes(read, reread), "written line reads back other times");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = orbo::fuzz::SystemRoot("cron", {"/etc", "/var/log"});
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size()) {
        size_t nl = input.find('\n', start);
        size_t end = nl == std::string::npos ? input.size() : nl + 1;
        CheckRoundTrip(std::string_view(input).substr(start, end - start));
        start = end;
    }

    // A command made of the input's first bytes, that no line of the input runs.
    std::string cmd = "/bin/fuzz ";
    for (char c : input.substr(0, 40)) {
        if (c != '\n' && c != '\r' && c != '\0') cmd.push_back(c);
    }
    if (input.find(cmd) != std::string::npos) return 0;

    const std::string real = root + "/etc/crontab";
    {
        std::ofstream out(real, std::ios::binary | std::ios::trunc);
        out << input;
    }
    ORBOSCHEDULE got{};
    Check(ORBOScheduleGet(cmd.c_str(), &got) == 0, "found a job no line runs");
    ORBOSCHEDULE set{};
    set.wday = 0x2A;
    set.hourStart = 1;
    set.hourInterval = 5;
    set.hourEnd = 21;
    set.minute = 45;
    std::snprintf(set.szCmd, sizeof set.szCmd, "%s", cmd.c_str());
    Check(ORBOScheduleSet(&set) == 0, "set failed");
    Check(ORBOScheduleGet(cmd.c_str(), &got) == 1, "set job not found");
    Check(got.wday == set.wday && got.hourStart == 1 && got.hourEnd == 21 &&
              got.hourInterval == 5 && got.minute == 45 && got.runPerDay == 5 && cmd == got.szCmd,
          "set job reads back otherwise");
    Check(ORBOScheduleRemove(cmd.c_str()) == 0, "remove failed");
    Check(ORBOScheduleGet(cmd.c_str(), &got) == 0, "removed job still found");
    const bool ended = input.empty() || input.back() == '\n';
    Check(ReadAll(real) == (ended ? input : input + "\n"), "other lines changed");
    return 0;
}
