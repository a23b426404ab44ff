// Internal: the system crontab's job lines and the schedules they hold, and the one change
// (replace, add or remove the line of a command) the schedule operations make.
#pragma once

#include <string>
#include <string_view>

#include "orbo_schedule.h"

namespace orbo::sdk::crontab {

inline constexpr const char* kCrontab = "/etc/crontab";
inline constexpr const char* kCrondPidFile = "/var/run/crond.pid";

// One job line as cron splits it: fields separated by runs of blanks (spaces, tabs), the
// command being the rest of the line after the user field (its inner and trailing blanks kept).
// A "@keyword user command" line has only `minute` (the keyword), `user` and `command`.
struct JobLine {
    std::string_view minute, hour, day, month, weekday, user, command;
    bool keyword = false;
};

// Splits `line` (its line end, if any, not counted). False for lines that hold no job: blank
// lines, comments ("#" or ";" first), environment settings (NAME=value) and lines with fewer
// fields than a job has.
bool SplitJobLine(std::string_view line, JobLine* out);

// Whether `line` is the job line of exactly `command`.
bool IsJobOf(std::string_view line, std::string_view command);

// Why a job line does not read as a schedule.
enum class ReadError {
    kNone,
    kFormat,     // not "minute hours * * weekdays root command", or a field that is no number
    kHourField,  // hours neither "a-b/n" nor a number of at most two digits
    kHourRange,  // an hour or the interval outside 0 to 23
};

// Reads the times of a job line into *rec (wday, hours, minute and runs per day; not the
// command). Weekday numbers above 7 are logged and skipped. *rec is changed only on success.
// `function` names the operation for the log lines. Returns kNone or the reason.
ReadError ReadSchedule(const JobLine& job, ORBOSCHEDULE* rec, const char* function);

// Whether a schedule may be written: a weekday among bits 0 to 6, hours and minute in range,
// end not below start.
bool TimesValid(const ORBOSCHEDULE& rec);

// Whether `command` can be a job's key in a line of its own: not empty, no line end, no blank
// at its start (cron's splitting would drop it, and the line would not be found again).
bool CommandValid(std::string_view command);

// The job line of a valid schedule, without its line end:
// "minute\thours\t*\t*\tweekdays\troot\tcommand".
std::string FormatJobLine(const ORBOSCHEDULE& rec, std::string_view command);

// Replaces the line of the job of `command` with `new_line` (appended at the end when there is
// none), or removes it when `new_line` is null, in one rewrite of the crontab; then hangs up
// the cron daemon. Returns 0, or -1 with the code recorded and the failed step logged (the
// crontab then stays as it was).
int ChangeJobLine(std::string_view command, const std::string* new_line);

// Sends SIGHUP to the cron daemon named in its pid file; a failure (running out of memory
// included) is logged only.
void HangUpCrond();

}  // namespace orbo::sdk::crontab
