// Scheduled tasks in the system crontab: the job line written for a schedule and read back,
// jobs told apart by their whole command, refused records that would damage the crontab, a
// failed rewrite that leaves the old crontab, and the hang-up that reaches a real cron daemon
// (a signal recorder whose pid is in /var/run/crond.pid).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/pid_signal.h"
#include "file_size_limit.h"
#include "oblib_error.h"
#include "orbo_schedule.h"
#include "signal_recorder_process.h"
#include "simboard.h"
#include "temp_root.h"

namespace {

using orbo::test::SignalRecorder;
using orbo::test::TempRoot;
using orbo::test::WithFileSizeLimit;

// Weekday masks put cron weekday n in bit n, with Sunday as bit 0; the StartIsEnd case writes 1 <<
// 0 as "0", and the mask 127 sets all seven bits and is written as "*".
constexpr int kMonday = 1 << 1;
constexpr int kThursday = 1 << 4;
constexpr int kFriday = 1 << 5;
// The command has arguments, blanks and quotes, so the tests show that the whole text after the
// user field is kept and compared as one command.
const char* const kLocalBackup = "/usr/orbo/bin/orbolocalbkp -a \"MyBackupSet\"";

// The record starts zeroed, so fields not set here, such as runPerDay, are 0. Copying at most
// sizeof szCmd - 1 bytes keeps the last byte zero, so szCmd always ends in a terminator and a
// longer cmd is cut short.
ORBOSCHEDULE Schedule(int wday, int start, int interval, int end, int minute, const char* cmd) {
    ORBOSCHEDULE s{};
    s.wday = wday;
    s.hourStart = start;
    s.hourInterval = interval;
    s.hourEnd = end;
    s.minute = minute;
    std::strncpy(s.szCmd, cmd, sizeof s.szCmd - 1);
    return s;
}

// Each test gets its own TempRoot, and the crontab, log and pid files the library uses are read
// and written through root_ under their absolute paths.
class CrontabSchedule : public testing::Test {
  protected:
    // Every test starts from a crontab holding one setting and a job for another command, and the
    // tests check that both survive each change.
    void SetUp() override { root_.Write("/etc/crontab", kOther); }

    std::string Crontab() const { return root_.Read("/etc/crontab"); }
    // The log the library writes to; the tests search it with find rather than comparing it whole.
    std::string Messages() const { return root_.Read("/var/log/messages"); }
    // A cron daemon stand-in whose pid file is the one the library reads.
    SignalRecorder StartCrond() const {
        // The pid file can only be created once its directory exists, and a fresh TempRoot has no
        // /var/run.
        std::filesystem::create_directories(root_.Path("/var/run"));
        return SignalRecorder(root_.Path("/var/run/crond.pid"), root_.Path("/tmp/crond.log"));
    }

    // Expected crontabs are built by appending to this text, so it must keep its final newline.
    // Fields are tab-separated, which is the form the library writes.
    static constexpr const char* kOther = "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/bin/other\n";
    TempRoot root_;
};

// One round trip: the record to set, the exact line it must append, and the two values that
// reading the line back gives when they differ from the record.
struct LineCase {
    const char* name;
    ORBOSCHEDULE rec;
    const char* line;   // the job line written
    // A single-hour schedule is written with no "/", so reading it back gives 0 even when the
    // record held an interval (3 in StartIsEnd).
    int read_interval;  // what reading it back gives
    // This is counted from the hours: "0-23/6" runs at 0, 6, 12 and 18, which gives 4.
    int read_runs;
};

TEST_F(CrontabSchedule, WritesTheJobLineAndReadsItBack) {
    // Trace: MondayAndFriday sets bits 1 and 5, which are written as "1,5", and start equals end
    // (2), so the hour field is the plain "2". EverySixHours writes 127 as "*" and the hours as
    // "0-23/6". StartIsEnd drops its interval 3 because start and end are both 5.
    const LineCase cases[] = {
        {"MondayAndFriday", Schedule(kMonday | kFriday, 2, 0, 2, 30, kLocalBackup),
         "30\t2\t*\t*\t1,5\troot\t/usr/orbo/bin/orbolocalbkp -a \"MyBackupSet\"\n", 0, 1},
        {"EverySixHours", Schedule(127, 0, 6, 23, 0, "/usr/bin/job"),
         "0\t0-23/6\t*\t*\t*\troot\t/usr/bin/job\n", 6, 4},
        {"StartIsEnd", Schedule(1 << 0, 5, 3, 5, 59, "/usr/bin/job"),
         "59\t5\t*\t*\t0\troot\t/usr/bin/job\n", 0, 1},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same crontab, so its expected text is kOther plus exactly one
        // line.
        root_.Write("/etc/crontab", kOther);
        // Set returns 0 on success and appends a line for a new command after the existing text.
        ASSERT_EQ(ORBOScheduleSet(&c.rec), 0);
        EXPECT_EQ(Crontab(), std::string(kOther) + c.line);

        ORBOSCHEDULE got{};
        // Get returns 1 when a line for the command is found. Other tests show 0 for an absent
        // command and -1 for an error.
        ASSERT_EQ(ORBOScheduleGet(c.rec.szCmd, &got), 1);
        EXPECT_EQ(got.wday, c.rec.wday);
        EXPECT_EQ(got.hourStart, c.rec.hourStart);
        EXPECT_EQ(got.hourEnd, c.rec.hourEnd);
        // The interval is compared with read_interval, not with the record, because single-hour
        // lines lose it.
        EXPECT_EQ(got.hourInterval, c.read_interval);
        EXPECT_EQ(got.minute, c.rec.minute);
        EXPECT_EQ(got.runPerDay, c.read_runs);
        EXPECT_STREQ(got.szCmd, c.rec.szCmd);  // arguments included

        // Setting it again replaces the line; removing it leaves the rest as it was.
        ORBOSCHEDULE again = c.rec;
        // Only the minute changes, so the expected line differs from c.line in its first field
        // alone.
        again.minute = 7;
        ASSERT_EQ(ORBOScheduleSet(&again), 0);
        // strchr gives c.line from its first tab onward, so "7" plus that text is the old line
        // with only the minute replaced.
        EXPECT_EQ(Crontab(), std::string(kOther) + "7" + std::strchr(c.line, '\t'));
        // After removal, the crontab must be exactly the starting text, with no blank line left
        // behind.
        ASSERT_EQ(ORBOScheduleRemove(c.rec.szCmd), 0);
        EXPECT_EQ(Crontab(), kOther);
    }
}

// The last line has no line end, so Set must add one before its own line rather than run both jobs
// together.
TEST_F(CrontabSchedule, AJobLineWithoutALineEndKeepsItsText) {
    root_.Write("/etc/crontab", "0\t3\t*\t*\t*\troot\t/usr/bin/other");
    ORBOSCHEDULE s = Schedule(127, 1, 0, 1, 0, "/usr/bin/job");
    ASSERT_EQ(ORBOScheduleSet(&s), 0);
    EXPECT_EQ(Crontab(),
              "0\t3\t*\t*\t*\troot\t/usr/bin/other\n0\t1\t*\t*\t*\troot\t/usr/bin/job\n");
}

// This is an expected result of reading one hand-written line for /bin/job. The numeric fields are
// checked only when result is 1.
struct ReadCase {
    const char* line;
    int result;  // of ORBOScheduleGet
    int wday, start, end, interval, runs;
    const char* logged;  // a text the read logs, or null
};

TEST_F(CrontabSchedule, ReadsHandWrittenLines) {
    // Trace: "1,7" gives only the Monday bit, so weekday 7 adds no bit and logs nothing. Weekday 9
    // also adds no bit, but it is logged, and the read still succeeds. "0,6" sets bits 0 and 6,
    // which is 0x41. "8-20/4" runs at 8, 12, 16 and 20, so runs is 4. Runs of blanks and tabs both
    // separate fields. Hour lists, "*", hours above 23, weekday names and ranges, minute steps,
    // day-of-month values and users other than root make the read fail.
    const ReadCase cases[] = {
        {"0 1 * * 1,7 root /bin/job", 1, kMonday, 1, 1, 0, 1, nullptr},
        {"0 1 * * 1,9 root /bin/job", 1, kMonday, 1, 1, 0, 1, "wday field exceeded. : 9"},
        {"  45  8-20/4\t*  *\t0,6 root\t/bin/job", 1, 0x41, 8, 20, 4, 4, nullptr},
        {"0 2,14 * * * root /bin/job", -1, 0, 0, 0, 0, 0, "hour field format error. : 2,14"},
        {"0 24 * * * root /bin/job", -1, 0, 0, 0, 0, 0, "hour field exceeded."},
        {"0 1-30/2 * * * root /bin/job", -1, 0, 0, 0, 0, 0, "hour field exceeded."},
        // Cron's own forms that are no schedule of this kind are refused, never misread.
        {"0 * * * * root /bin/job", -1, 0, 0, 0, 0, 0, "hour field format error. : *"},
        {"0 1 * * mon root /bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error"},
        {"0 1 * * 1-5 root /bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error"},
        {"*/5 1 * * * root /bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error"},
        {"0 1 15 * * root /bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error"},
        {"0 1 * * * admin /bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error"},
        {"@reboot root /bin/job", -1, 0, 0, 0, 0, 0, "schedule line format error"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The hand-written line follows kOther, so the reader must pass over the setting line and
        // the other job to reach it.
        root_.Write("/etc/crontab", std::string(kOther) + c.line + "\n");
        ORBOSCHEDULE got{};
        // A marker value: a failed read must leave the record untouched, and the else branch
        // checks that.
        got.minute = -7;
        ASSERT_EQ(ORBOScheduleGet("/bin/job", &got), c.result);
        if (c.result == 1) {
            EXPECT_EQ(got.wday, c.wday);
            EXPECT_EQ(got.hourStart, c.start);
            EXPECT_EQ(got.hourEnd, c.end);
            EXPECT_EQ(got.hourInterval, c.interval);
            EXPECT_EQ(got.runPerDay, c.runs);
        } else {
            // A malformed crontab line gives ERR_BAD_RECORD, which is a different code from the
            // ERR_BAD_PARAMETERS given for bad arguments.
            EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_RECORD);
            EXPECT_EQ(got.minute, -7);  // untouched
        }
        if (c.logged != nullptr) {
            // The log is not cleared between cases, so a match can also come from an earlier case
            // that logged the same text.
            EXPECT_NE(Messages().find(c.logged), std::string::npos);
        }
    }
}

// A command that is part of another job's command is another job: it never finds, replaces or
// removes that job's line, and neither do comments or settings that mention it.
TEST_F(CrontabSchedule, JobsAreToldApartByTheirWholeCommand) {
    // Each of these lines mentions /usr/orbo/bin/orbousbbkp only as a comment, a setting value, a
    // command with arguments, or a prefix of a longer name. None of them is that job.
    const std::string others =
        "# 0 1 * * * root /usr/orbo/bin/orbousbbkp\n"
        "BACKUP=/usr/orbo/bin/orbousbbkp\n"
        "0\t1\t*\t*\t*\troot\t/usr/orbo/bin/orbousbbkp -c /volume1\n"
        "0\t2\t*\t*\t*\troot\t/usr/orbo/bin/orbousbbkp2\n";
    const std::string job = "30\t4\t*\t*\t1,5\troot\t/usr/orbo/bin/orbousbbkp\n";
    root_.Write("/etc/crontab", others + job);

    ORBOSCHEDULE got{};
    ASSERT_EQ(ORBOScheduleGet("/usr/orbo/bin/orbousbbkp", &got), 1);
    EXPECT_EQ(got.hourStart, 4);
    // A prefix of a job's command finds nothing: the result is 0, not -1, with ERR_KEY_NOT_FOUND.
    EXPECT_EQ(ORBOScheduleGet("/usr/orbo/bin/orbo", &got), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    // A trailing part of the command does not match either.
    EXPECT_EQ(ORBOScheduleGet("orbousbbkp", &got), 0);

    ORBOSCHEDULE s = Schedule(127, 6, 0, 6, 0, "/usr/orbo/bin/orbousbbkp");
    // Only the exact-command line is replaced. It was last, so the other lines stay in front of it
    // unchanged.
    ASSERT_EQ(ORBOScheduleSet(&s), 0);
    EXPECT_EQ(Crontab(), others + "0\t6\t*\t*\t*\troot\t/usr/orbo/bin/orbousbbkp\n");
    ORBOSCHEDULE part = Schedule(127, 7, 0, 7, 0, "/usr/orbo/bin/orbo");
    // A command that is a prefix of an existing one is a new job and gets its own appended line.
    ASSERT_EQ(ORBOScheduleSet(&part), 0);
    EXPECT_EQ(Crontab(), others + "0\t6\t*\t*\t*\troot\t/usr/orbo/bin/orbousbbkp\n" +
                             "0\t7\t*\t*\t*\troot\t/usr/orbo/bin/orbo\n");
    ASSERT_EQ(ORBOScheduleRemove("/usr/orbo/bin/orbo"), 0);
    ASSERT_EQ(ORBOScheduleRemove("/usr/orbo/bin/orbousbbkp"), 0);
    EXPECT_EQ(Crontab(), others);
    // Removing a command that has no line still returns 0.
    ASSERT_EQ(ORBOScheduleRemove("/usr/orbo/bin/orbousbbkp"), 0);  // no such job: nothing changes
    EXPECT_EQ(Crontab(), others);
}

TEST_F(CrontabSchedule, ReplacesALongJobLine) {
    // The command is 313 characters long, so the job line exceeds 300 characters. It must still be
    // matched and replaced whole, and the line after it must be kept.
    const std::string cmd = "/usr/bin/job " + std::string(300, 'x');
    root_.Write("/etc/crontab", "0\t1\t*\t*\t*\troot\t" + cmd + "\n" + kOther);
    ORBOSCHEDULE s = Schedule(127, 2, 0, 2, 0, cmd.c_str());
    ASSERT_EQ(ORBOScheduleSet(&s), 0);
    EXPECT_EQ(Crontab(), "0\t2\t*\t*\t*\troot\t" + cmd + "\n" + kOther);
}

// A record that ORBOScheduleSet must refuse, named for the trace.
struct RefusedCase {
    const char* name;
    ORBOSCHEDULE rec;
};

// Records that would write a wrong or extra crontab line are refused with nothing written.
TEST_F(CrontabSchedule, RefusesBadRecordsAndLeavesTheCrontab) {
    // memset overwrites the terminator too, so szCmd holds no zero byte within its array.
    ORBOSCHEDULE unterminated = Schedule(127, 1, 0, 1, 0, "");
    std::memset(unterminated.szCmd, 'x', sizeof unterminated.szCmd);
    // The refusals cover: no weekday bit, or only bit 7 above Saturday's bit 6; hours outside 0 to
    // 23; an end before the start; an interval above 23; a minute outside 0 to 59; an empty
    // command; a command whose line break would add a second crontab line; a command starting with
    // a blank; and a command with no terminator.
    const RefusedCase cases[] = {
        {"NoWeekday", Schedule(0, 1, 0, 1, 0, "/bin/job")},
        {"OnlyABitAboveSaturday", Schedule(1 << 7, 1, 0, 1, 0, "/bin/job")},
        {"StartAfter23", Schedule(127, 24, 0, 24, 0, "/bin/job")},
        {"NegativeStart", Schedule(127, -1, 0, 1, 0, "/bin/job")},
        {"EndBeforeStart", Schedule(127, 5, 1, 4, 0, "/bin/job")},
        {"IntervalAbove23", Schedule(127, 0, 24, 23, 0, "/bin/job")},
        {"Minute60", Schedule(127, 1, 0, 1, 60, "/bin/job")},
        {"NegativeMinute", Schedule(127, 1, 0, 1, -1, "/bin/job")},
        {"EmptyCommand", Schedule(127, 1, 0, 1, 0, "")},
        {"CommandWithANewLine", Schedule(127, 1, 0, 1, 0, "/bin/job\n* * * * * root /bin/evil")},
        {"CommandWithACarriageReturn", Schedule(127, 1, 0, 1, 0, "/bin/job\r* * * * * root x")},
        {"CommandStartingWithABlank", Schedule(127, 1, 0, 1, 0, " /bin/job")},
        {"UnterminatedCommand", unterminated},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is reset so the next check sees the code set by this call, not one left from
        // an earlier case.
        OBLIBLastErrorSet(0, "", 0);
        EXPECT_EQ(ORBOScheduleSet(&c.rec), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(Crontab(), kOther);
    }
    // A null record is refused, and the text it logs is checked below.
    EXPECT_EQ(ORBOScheduleSet(nullptr), -1);
    EXPECT_NE(Messages().find("PORBOSCHEDULE is NULL"), std::string::npos);
    // This is the text logged for the StartAfter23 record.
    EXPECT_NE(Messages().find("time or command error 24,0,0,24,/bin/job"), std::string::npos);

    ORBOSCHEDULE got{};
    // Get and Remove refuse the same empty and line-break commands as Set, with the same error
    // code.
    for (const char* cmd : {"", "/usr/bin/other\n0 1 * * * root /bin/evil", "/usr/bin/other\r"}) {
        EXPECT_EQ(ORBOScheduleGet(cmd, &got), -1);
        EXPECT_EQ(ORBOScheduleRemove(cmd), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(ORBOScheduleGet(nullptr, &got), -1);
    EXPECT_EQ(ORBOScheduleGet("/usr/bin/other", nullptr), -1);
    // A command ORBO_SCHEDULE_CMD_SIZE characters long is refused by Get.
    EXPECT_EQ(ORBOScheduleGet(std::string(ORBO_SCHEDULE_CMD_SIZE, 'x').c_str(), &got), -1);
    EXPECT_EQ(ORBOScheduleRemove(nullptr), -1);
    EXPECT_EQ(Crontab(), kOther);
}

// With no crontab, Get and Set both fail with ERR_OPEN_FAILED, and Set does not create the file.
TEST_F(CrontabSchedule, AMissingCrontabIsAFailure) {
    std::filesystem::remove(root_.Path("/etc/crontab"));
    ORBOSCHEDULE s = Schedule(127, 1, 0, 1, 0, "/bin/job");
    EXPECT_EQ(ORBOScheduleGet("/bin/job", &s), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
    EXPECT_NE(Messages().find("fail to get schedule line from /etc/crontab"), std::string::npos);
    EXPECT_EQ(ORBOScheduleSet(&s), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
    // Set logs a failure to get a line, so it reads the crontab before writing it.
    EXPECT_NE(Messages().find("Failed to get line in crontab (0x900)"), std::string::npos);
    EXPECT_NE(Messages().find("fail to set the schedule to /etc/crontab"), std::string::npos);
    EXPECT_FALSE(root_.Exists("/etc/crontab"));
}

// A rewrite that fails (a full disk) leaves the old crontab whole and no temporary file.
TEST_F(CrontabSchedule, AFailedRewriteLeavesTheOldCrontab) {
    // The 5000-character comment makes every rewritten crontab larger than the 4096-byte file size
    // limit used below, so each rewrite's write fails.
    const std::string old = std::string(kOther) + "# " + std::string(5000, '-') + "\n" +
                            "0\t1\t*\t*\t*\troot\t/bin/job\n";
    // Each change rewrites the crontab in a different way: it replaces a line, appends one, or
    // removes one.
    struct Change {
        const char* name;
        const char* logged;
        int (*call)();
    };
    const Change changes[] = {
        {"Replace", "Failed to set line in crontab (0xb00)",
         [] {
             ORBOSCHEDULE s = Schedule(127, 2, 0, 2, 0, "/bin/job");
             return ORBOScheduleSet(&s);
         }},
        {"Add", "Failed to add line in crontab (0xb00)",
         [] {
             ORBOSCHEDULE s = Schedule(127, 2, 0, 2, 0, "/bin/new");
             return ORBOScheduleSet(&s);
         }},
        {"Remove", "Failed to remove line in crontab (0xb00)",
         [] { return ORBOScheduleRemove("/bin/job"); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        root_.Write("/etc/crontab", old);
        // The lambda's result becomes the status: 0 only when the call under the 4096-byte limit
        // returned -1 with ERR_WRITE_FAILED.
        int status = WithFileSizeLimit(4096, [&] {
            return c.call() == -1 && OBLIBLastErrorGet() == ERR_WRITE_FAILED ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        // The crontab must be byte for byte the old text, not a shortened one.
        EXPECT_EQ(Crontab(), old);
        std::vector<std::string> names;
        // /etc must hold only the crontab afterward, so the rewrite leaves no temporary file
        // behind.
        for (const auto& e : std::filesystem::directory_iterator(root_.Path("/etc"))) {
            names.push_back(e.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"crontab"});
        EXPECT_NE(Messages().find(c.logged), std::string::npos);
    }
}

// Every change hangs up the cron daemon named in /var/run/crond.pid; a read does not.
TEST_F(CrontabSchedule, AChangeHangsUpTheCronDaemon) {
    // The recorder's pid is in /var/run/crond.pid, and every signal it receives is recorded.
    SignalRecorder crond = StartCrond();
    ASSERT_GT(crond.pid(), 0);
    ORBOSCHEDULE s = Schedule(127, 1, 0, 1, 0, "/bin/job");
    ASSERT_EQ(ORBOScheduleSet(&s), 0);
    // A Set sends exactly one SIGHUP.
    EXPECT_EQ(crond.SignalsSoFar(), std::vector<std::string>{"SIGHUP"});
    ASSERT_EQ(ORBOScheduleGet("/bin/job", &s), 1);
    // A Get sends none.
    EXPECT_EQ(crond.SignalsSoFar(), std::vector<std::string>{"SIGHUP"});
    ASSERT_EQ(ORBOScheduleRemove("/bin/job"), 0);
    // A Remove sends a second one.
    EXPECT_EQ(crond.SignalsSoFar(), (std::vector<std::string>{"SIGHUP", "SIGHUP"}));
    EXPECT_EQ(Messages().find("Failed to hup crond"), std::string::npos);
    // Stop must succeed, so the recorder was still running after the hang-ups.
    EXPECT_TRUE(crond.Stop());
}

// A pid file that does not hold one plain process id signals nobody (not a process group, not
// every process); the change itself still succeeds and the failed hang-up is logged.
TEST_F(CrontabSchedule, APidFileWithoutAPlainPidSignalsNobody) {
    std::filesystem::create_directories(root_.Path("/var/run"));
    // The recorder's pid goes into a different file, so crond.pid can hold texts built from a live
    // pid. Any signal that reached the recorder would show in SignalsSoFar.
    SignalRecorder daemon(root_.Path("/var/run/other.pid"), root_.Path("/tmp/other.log"));
    ASSERT_GT(daemon.pid(), 0);
    const std::string pid = std::to_string(daemon.pid());
    // None of these texts is a plain process id. Among them are empty text, a word, zero, a
    // negative number, a sign, blanks before or after the pid, trailing characters, a second
    // newline, two pids, hex, and a number beyond int.
    const std::string texts[] = {"",           "crond",         "0\n",       "-5\n",
                                 "+" + pid,    " " + pid,       pid + " \n", pid + "x",
                                 pid + "\n\n", pid + " " + pid, "0x" + pid,  "99999999999\n"};
    ORBOSCHEDULE s = Schedule(127, 1, 0, 1, 0, "/bin/job");
    for (const std::string& text : texts) {
        SCOPED_TRACE("pid file: \"" + text + "\"");
        root_.Write("/var/run/crond.pid", text);
        // The log is removed before each call, so the find below sees only this call's message.
        std::filesystem::remove(root_.Path("/var/log/messages"));
        ASSERT_EQ(ORBOScheduleSet(&s), 0);
        EXPECT_NE(Messages().find("Failed to hup crond"), std::string::npos);
    }
    // With no pid file at all, Remove still succeeds and logs the failed hang-up.
    std::filesystem::remove(root_.Path("/var/run/crond.pid"));
    ASSERT_EQ(ORBOScheduleRemove("/bin/job"), 0);
    EXPECT_NE(Messages().find("Failed to hup crond"), std::string::npos);
    // The recorder received no signal from any of the texts.
    EXPECT_EQ(daemon.SignalsSoFar(), std::vector<std::string>{});
    EXPECT_EQ(Crontab(), kOther);
}

// ParsePidText returns the pid, or 0 when the text is not one. It accepts only decimal digits with
// at most one trailing "\n", and INT_MAX is the largest value.
TEST(PidText, OnlyAPositiveDecimalNumberIsAPid) {
    using orbo::sdk::ParsePidText;
    EXPECT_EQ(ParsePidText("1234\n"), 1234);
    EXPECT_EQ(ParsePidText("1234"), 1234);
    EXPECT_EQ(ParsePidText(std::to_string(INT_MAX)), INT_MAX);
    // "2147483648" is INT_MAX + 1. "00" and "0" are rejected because 0 is not a pid, and "1\r\n"
    // fails on its carriage return.
    for (const char* bad : {"", "\n", "-1", "-1\n", "0", "00", "+1", " 1", "1 ", "1\n\n", "1\r\n",
                            "2147483648", "1e3", "0x10"}) {
        EXPECT_EQ(ParsePidText(bad), 0) << '"' << bad << '"';
    }
}

// The simulated appliance's crontab: the USB backup job moved to the backup tool, as the
// backup-set migration does, leaves every other line as it was.
TEST(ScheduleOnTheBoard, MovesTheUsbBackupJob) {
    TempRoot root;
    std::string error;
    orbo::sim::BoardSpec spec;
    spec.accounts.build = false;
    spec.build = "681";  // the last build with the USB backup job
    // BuildBoard fills root's directory with the simulated board's files, including the crontab
    // read below.
    ASSERT_TRUE(orbo::sim::BuildBoard(root.dir(), spec, &error)) << error;
    const std::string before = root.Read("/etc/crontab");

    ORBOSCHEDULE s{};
    // The log rotation job runs four times a day.
    ASSERT_EQ(ORBOScheduleGet("/usr/orbo/bin/orbologrotate", &s), 1);
    EXPECT_EQ(s.runPerDay, 4);
    ASSERT_EQ(ORBOScheduleGet("/usr/orbo/bin/orbousbbkp", &s), 1);
    // The USB backup job runs on Monday and Thursday at 1:45.
    EXPECT_EQ(s.wday, kMonday | kThursday);
    EXPECT_EQ(s.hourStart, 1);
    EXPECT_EQ(s.minute, 45);
    // The record read for the USB job is reused with only its command changed, so the new line
    // keeps that schedule. snprintf always terminates szCmd.
    std::snprintf(s.szCmd, sizeof s.szCmd, "%s", kLocalBackup);
    ASSERT_EQ(ORBOScheduleSet(&s), 0);
    // The new command has no line yet, so Set appends one, and the old job is then removed on its
    // own.
    ASSERT_EQ(ORBOScheduleRemove("/usr/orbo/bin/orbousbbkp"), 0);

    const std::string old_line = "45\t1\t*\t*\t1,4\troot\t/usr/orbo/bin/orbousbbkp\n";
    std::string expected = before;
    // The expected crontab is the old one with the USB line taken out in place and the new line
    // added at the end.
    expected.erase(expected.find(old_line), old_line.size());
    expected += "45\t1\t*\t*\t1,4\troot\t" + std::string(kLocalBackup) + "\n";
    EXPECT_EQ(root.Read("/etc/crontab"), expected);
}

}  // namespace
