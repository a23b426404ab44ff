// Internal: the system crontab's job lines and the change the schedule operations make.
#include "schedule/internal/crontab.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <new>

#include "base/error.h"
#include "base/path.h"
#include "base/pid_signal.h"
#include "files/file_rewrite.h"
#include "files/line_match.h"
#include "orbo/platform.h"

namespace orbo::sdk::crontab {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

constexpr std::string_view kBlanks = " \t";

// The next blank-separated field of *rest, which then starts after the field's blanks.
std::string_view TakeField(std::string_view* rest) {
    // min turns npos (no blank left) into the whole remainder, so the last field takes the rest.
    // For example, rest "5 * cmd" yields "5" and leaves "* cmd".
    const size_t end = std::min(rest->find_first_of(kBlanks), rest->size());
    const std::string_view field = rest->substr(0, end);
    rest->remove_prefix(end);
    const size_t next = rest->find_first_not_of(kBlanks);
    // The blanks after the field are skipped; if only blanks remain, rest becomes empty.
    rest->remove_prefix(next == std::string_view::npos ? rest->size() : next);
    return field;
}

// A field of decimal digits only, as an int.
bool Number(std::string_view field, int* out) {
    // Digits only, so a leading '-' that from_chars would accept is refused; from_chars still
    // fails on a value too large for int.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *out);
    return ec == std::errc() && end == field.data() + field.size();
}

bool HourInRange(int h) {
    return h >= 0 && h <= 23;
}

// The weekday field: "*" (every day) or day numbers joined by ",". Numbers from 8 on are
// logged and skipped; 7 sets no day. False for anything else.
bool ReadWeekdays(std::string_view field, int* wday, const char* function) {
    if (field == "*") {
        *wday = ORBO_SCHEDULE_EVERY_DAY;
        return true;
    }
    int days = 0;
    while (true) {
        const size_t comma = field.find(',');
        int n = 0;
        // An empty part, as in "1,,2" or with a trailing comma, fails the whole field.
        if (!Number(field.substr(0, comma), &n)) return false;
        // Each day from 0 to 6 sets bit n, e.g. "1,3" gives 2|8 = 10. A 7 is accepted without
        // setting a bit, and larger numbers are logged and ignored.
        if (n <= 6) {
            days |= 1 << n;
        } else if (n > 7) {
            Logf(kLogErr, "%s(%d): wday field exceeded. : %d", function, __LINE__, n);
        }
        if (comma == std::string_view::npos) break;
        field.remove_prefix(comma + 1);
    }
    *wday = days;
    return true;
}

// The hour field: "start-end/interval", or one hour of at most two digits.
ReadError ReadHours(std::string_view field, ORBOSCHEDULE* rec, const char* function) {
    const size_t dash = field.find('-');
    const size_t slash = field.find('/');
    int start = 0, end = 0, interval = 0;
    bool ok;
    // With both '-' and '/', the three parts must be numbers in that order, e.g. "8-20/4" gives
    // start 8, end 20, interval 4. Otherwise the field is a single hour, with end equal to start
    // and interval 0.
    if (dash != std::string_view::npos && slash != std::string_view::npos) {
        ok = dash < slash && Number(field.substr(0, dash), &start) &&
             Number(field.substr(dash + 1, slash - dash - 1), &end) &&
             Number(field.substr(slash + 1), &interval);
    } else {
        // At most two digits, so "007" is refused here although it would parse.
        ok = field.size() <= 2 && Number(field, &start);
        end = start;
    }
    if (!ok) {
        Logf(kLogErr, "%s(%d): hour field format error. : %.*s", function, __LINE__,
             static_cast<int>(field.size()), field.data());
        return ReadError::kHourField;
    }
    // The interval is held to 0 to 23 like the hours; nothing is written to rec unless all three
    // pass.
    if (!HourInRange(start) || !HourInRange(end) || !HourInRange(interval)) {
        Logf(kLogErr, "%s(%d): hour field exceeded. : ", function, __LINE__);
        return ReadError::kHourRange;
    }
    rec->hourStart = start;
    rec->hourEnd = end;
    rec->hourInterval = interval;
    return ReadError::kNone;
}

std::string WeekdayField(int wday) {
    if (wday == ORBO_SCHEDULE_EVERY_DAY) return "*";
    std::string field;
    // Days are written in ascending order and bits above 6 are ignored, e.g. wday 10 gives "1,3".
    for (int day = 0; day <= 6; ++day) {
        if ((wday & (1 << day)) == 0) continue;
        if (!field.empty()) field += ',';
        field += static_cast<char>('0' + day);
    }
    return field;
}

std::string HourField(const ORBOSCHEDULE& rec) {
    // A range is written only when it spans more than one hour and has an interval; otherwise only
    // the start hour is written, e.g. start 8, end 8, interval 2 gives "8".
    if (rec.hourInterval != 0 && rec.hourStart != rec.hourEnd) {
        return std::to_string(rec.hourStart) + '-' + std::to_string(rec.hourEnd) + '/' +
               std::to_string(rec.hourInterval);
    }
    return std::to_string(rec.hourStart);
}

}  // namespace

bool SplitJobLine(std::string_view line, JobLine* out) {
    line = WithoutLineEnd(line);
    const size_t first = line.find_first_not_of(kBlanks);
    // A line with no non-blank character, or one starting with '#' or ';', holds no job.
    if (first == std::string_view::npos || line[first] == '#' || line[first] == ';') return false;
    std::string_view rest = line.substr(first);
    JobLine job;
    job.minute = TakeField(&rest);
    // minute is non-empty here because first points at a non-blank, so the front() call below is
    // valid.
    if (job.minute.find('=') != std::string_view::npos) return false;  // NAME=value
    // A first field starting with '@' is a keyword schedule, which has no hour, day, month or
    // weekday fields.
    job.keyword = job.minute.front() == '@';
    if (!job.keyword) {
        job.hour = TakeField(&rest);
        job.day = TakeField(&rest);
        job.month = TakeField(&rest);
        job.weekday = TakeField(&rest);
    }
    job.user = TakeField(&rest);
    job.command = rest;
    // A line that runs out of fields before the command, e.g. only "0 1 * * *", holds no job.
    if (job.command.empty()) return false;
    *out = job;
    return true;
}

bool IsJobOf(std::string_view line, std::string_view command) {
    JobLine job;
    // Commands compare byte for byte, trailing blanks included, so any difference makes it another
    // job.
    return SplitJobLine(line, &job) && job.command == command;
}

ReadError ReadSchedule(const JobLine& job, ORBOSCHEDULE* rec, const char* function) {
    // The reading is done on a copy, so *rec is written only when every field has been read.
    ORBOSCHEDULE read = *rec;
    // A keyword line, a day or month other than "*", or a user other than root is a format error,
    // as is a minute or weekday field that does not read.
    if (job.keyword || job.day != "*" || job.month != "*" || job.user != "root" ||
        !Number(job.minute, &read.minute) || !ReadWeekdays(job.weekday, &read.wday, function)) {
        Logf(kLogErr, "%s(%d): schedule line format error. : %.*s", function, __LINE__,
             static_cast<int>(job.command.size()), job.command.data());
        return ReadError::kFormat;
    }
    if (ReadError e = ReadHours(job.hour, &read, function); e != ReadError::kNone) return e;
    // Runs per day counts start, start+interval and so on up to end, e.g. 8-20/4 gives (20-8)/4+1
    // = 4 (8, 12, 16, 20). An interval of 0 means once.
    read.runPerDay =
        read.hourInterval == 0 ? 1 : (read.hourEnd - read.hourStart) / read.hourInterval + 1;
    *rec = read;
    return ReadError::kNone;
}

bool TimesValid(const ORBOSCHEDULE& rec) {
    // At least one bit of the every-day mask must be set, and the minute must be 0 to 59.
    return (rec.wday & ORBO_SCHEDULE_EVERY_DAY) != 0 && HourInRange(rec.hourStart) &&
           HourInRange(rec.hourEnd) && rec.hourEnd >= rec.hourStart &&
           HourInRange(rec.hourInterval) && rec.minute >= 0 && rec.minute <= 59;
}

bool CommandValid(std::string_view command) {
    return !command.empty() && command.find_first_of("\r\n") == std::string_view::npos &&
           kBlanks.find(command.front()) == std::string_view::npos;
}

std::string FormatJobLine(const ORBOSCHEDULE& rec, std::string_view command) {
    std::string line = std::to_string(rec.minute);
    line += '\t';
    line += HourField(rec);
    // Day of month and month are always written as "*", which is what ReadSchedule requires when
    // reading back.
    line += "\t*\t*\t";
    line += WeekdayField(rec.wday);
    line += "\troot\t";
    line += command;
    return line;
}

int ChangeJobLine(std::string_view command, const std::string* new_line) {
    FileRewrite rw(RealPath(kCrontab));
    // If Begin fails, nothing has been written and the function returns at once.
    int code = rw.Begin();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        Logf(kLogErr, "%s (%d) Failed to get line in crontab (0x%x)", __FILE_NAME__, __LINE__,
             code);
        return -1;
    }
    // One pass: every line is copied but the first job line of the command.
    LineReader lines(rw.source());
    const char* line;
    size_t len;
    bool found = false;
    // The loop stops at the first write error. Later job lines of the same command are copied
    // unchanged, because found is already set.
    while (code == 0 && lines.Next(&line, &len)) {
        if (!found && IsJobOf(std::string_view(line, len), command)) {
            found = true;
            if (new_line != nullptr) {
                code = rw.Write(*new_line);
                if (code == 0) code = rw.Write("\n", 1);
            }
        } else {
            code = rw.Write(line, len);
        }
    }
    // A read error that ends the loop early returns before Commit is reached.
    if (code == 0 && lines.error()) {
        OBLIB_SET_ERROR(ERR_IO_FAILED);
        Logf(kLogErr, "%s (%d) Failed to get line in crontab (0x%x)", __FILE_NAME__, __LINE__,
             ERR_IO_FAILED);
        return -1;
    }
    // Removing a job that is not there commits nothing but still hangs up crond and reports
    // success.
    if (!found && new_line == nullptr && code == 0) {
        rw.Abandon();  // nothing to remove: the crontab stays as it is
        HangUpCrond();
        return 0;
    }
    // A job that was absent and has a new line is appended at the end of the file.
    if (code == 0 && !found) {
        // A last line without its line end keeps its text: the job starts a line of its own.
        code = rw.StartLine();
        if (code == 0) code = rw.Write(*new_line + "\n");
    }
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        // The log names the step: "remove" for a null new_line, "set" when the line was replaced
        // and "add" when it was appended.
        const char* step = new_line == nullptr ? "remove" : found ? "set" : "add";
        Logf(kLogErr, "%s (%d) Failed to %s line in crontab (0x%x)", __FILE_NAME__, __LINE__, step,
             code);
        return -1;
    }
    // crond is signalled only after a successful commit, and a failed signal does not change the
    // result.
    HangUpCrond();
    return 0;
}

void HangUpCrond() {
    // The crontab has changed already: even running out of memory here only fails the hang-up.
    bool sent = false;
    try {
        sent = SignalPidFile(kCrondPidFile, SIGHUP) == 0;
    } catch (const std::bad_alloc&) {
    }
    // A failed signal and a caught bad_alloc both leave sent false and are logged the same way.
    if (!sent) Logf(kLogErr, "%s (%d) Failed to hup crond", __FILE_NAME__, __LINE__);
}

}  // namespace orbo::sdk::crontab
