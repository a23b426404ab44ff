// The binary event logs: the record format, the ring's wrap and compaction, damaged rings,
// concurrent and killed writers, and the text log operations.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logs/internal/event_log.h"
#include "oblib_error.h"
#include "orbo_log.h"
#include "temp_root.h"

namespace {

namespace ev = orbo::sdk::eventlog;
using orbo::test::TempRoot;

constexpr const char* kSysLog = "/var/log/orbosys.log";

uint32_t Le32(const std::string& s, size_t off) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + off);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t Le16(const std::string& s, size_t off) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + off);
    return p[0] | (p[1] << 8);
}

struct Ring {
    ev::ReadStatus status;
    std::vector<ev::Record> recs;
    std::vector<std::string> raw;
};

Ring ReadLog(const TempRoot& root, const char* path = kSysLog) {
    Ring r;
    int fd = open(root.Path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.status = ev::ReadStatus::kIoError;
        return r;
    }
    r.status = ev::ReadStatus::kOk;
    r.status = ev::ReadRing(fd, &r.recs, &r.raw);
    close(fd);
    return r;
}

// A configuration whose system log has maximum size `size`.
void ConfigureSize(const TempRoot& root, long size) {
    root.Write("/etc/orbolog.conf",
               "syslogfile\t=\t\"/var/log/orbosys.log\"\n"
               "syslogfilesize_MAX\t=\t\"" +
                   std::to_string(size) + "\"\n");
}

class EventLog : public testing::Test {
  protected:
    void SetUp() override { setenv("USERNAME", "root", 1); }
    void TearDown() override { unsetenv("USERNAME"); }
    TempRoot root;
};

TEST_F(EventLog, FirstEventWritesDefaultsAndTheExactRecord) {
    ASSERT_EQ(ORBOLogSet1(1, 1, ORBO_LOG_EVENT_USER_ADD, "alice", nullptr, "", "x"), 0);
    std::string conf = root.Read("/etc/orbolog.conf");
    EXPECT_EQ(
        conf.rfind("syslogfile\t=\t\"/var/log/orbosys.log\"\nsyslogfilesize_MAX\t=\t\"65536\"\n"
                   "manlogfile\t=\t\"/var/log/orboman1.log\"\n",
                   0),
        0u);
    EXPECT_NE(conf.find("surlogfilesize_MAX\t=\t\"65536\"\n"), std::string::npos);
    EXPECT_NE(conf.find("manlogfile\t=\t\"/var/log/orboman1.log\"\n"), std::string::npos);

    std::string log = root.Read(kSysLog);
    ASSERT_GE(log.size(), 16u + 24u);
    EXPECT_EQ(log.substr(0, 8), std::string("ORBO\0\0\0\0", 8));
    EXPECT_EQ(Le32(log, 8), 16u);
    const std::string prog = program_invocation_short_name;
    const uint32_t len = 24 + prog.size() + 5 + 5 + 0 + 1 + 1;
    EXPECT_EQ(Le32(log, 12), 16u + len);
    EXPECT_EQ(Le16(log, 16), len);
    EXPECT_EQ(Le16(log, 18), 1u);
    EXPECT_EQ(Le32(log, 28), 0x11800E02u);
    EXPECT_EQ(Le16(log, 24), prog.size());
    EXPECT_EQ(Le16(log, 26), 5u);  // "root" is recorded as "admin"
    EXPECT_EQ(Le16(log, 32), 5u);
    EXPECT_EQ(Le16(log, 34), 0u);  // null: empty
    EXPECT_EQ(Le16(log, 36), 1u);  // empty: one blank
    EXPECT_EQ(Le16(log, 38), 1u);
    EXPECT_EQ(log.substr(40, len - 24), prog + "adminalice" + " " + "x");
    struct stat st {};
    ASSERT_EQ(stat(root.Path(kSysLog).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EventLog, UserNameFromTheRootsAccountsWithoutUSERNAME) {
    unsetenv("USERNAME");
    root.Write("/etc/passwd", "someone:x:" + std::to_string(getuid()) + ":100::/:/bin/sh\n");
    ASSERT_EQ(ORBOLogSet1(1, 1, 1, "a", "b", "c", "d"), 0);
    Ring r = ReadLog(root);
    ASSERT_EQ(r.recs.size(), 1u);
    EXPECT_EQ(r.recs[0].user, "someone");
}

TEST_F(EventLog, RejectsClassesItDoesNotWrite) {
    for (int cls : {0, 4, 9, -1}) EXPECT_EQ(ORBOLogSet1(cls, 1, 1, "a", "b", "c", "d"), -1);
    EXPECT_FALSE(root.Exists(kSysLog));
}

TEST_F(EventLog, ClassesGoToTheirFiles) {
    ASSERT_EQ(ORBOLogConfWrite(), 0);
    const std::pair<int, const char*> rows[] = {
        {3, "/var/log/orboconn.log"}, {5, "/var/log/orbobackup.log"},
        {6, "/var/log/orbocopy.log"}, {7, "/var/log/orbonetbkp.log"},
        {8, "/var/log/orbosur.log"},  {2, kSysLog}};
    for (const auto& [cls, file] : rows) {
        SCOPED_TRACE(file);
        ASSERT_EQ(ORBOLogSet1(cls, 1, 7, "e", "", "", ""), 0);
        Ring r = ReadLog(root, file);
        EXPECT_EQ(r.status, ev::ReadStatus::kOk);
        EXPECT_FALSE(r.recs.empty());
    }
}

TEST_F(EventLog, WrapsWithAnEndMarkerAndKeepsTheNewest) {
    ConfigureSize(root, 512);
    // Written until the data first wraps (the tail behind the head).
    std::string log;
    unsigned last = 0;
    for (; last < 100; ++last) {
        ASSERT_EQ(ORBOLogSet1(1, 1, last, "event", std::to_string(last).c_str(), "", ""), 0);
        log = root.Read(kSysLog);
        if (Le32(log, 12) < Le32(log, 8)) break;
    }
    ASSERT_LT(last, 100u);
    EXPECT_LE(log.size(), 512u);
    const uint32_t head = Le32(log, 8), tail = Le32(log, 12);
    Ring r = ReadLog(root);
    ASSERT_EQ(r.status, ev::ReadStatus::kOk);
    ASSERT_FALSE(r.recs.empty());
    EXPECT_EQ(r.recs.back().code, last);
    // The newest record is the first after the wrap, at offset 16.
    EXPECT_EQ(tail, 16 + r.raw.back().size());
    EXPECT_EQ(log.substr(16, r.raw.back().size()), r.raw.back());
    for (size_t i = 1; i < r.recs.size(); ++i) EXPECT_EQ(r.recs[i].code, r.recs[i - 1].code + 1);
    // The record before the wrap is followed by the two-byte end marker.
    uint32_t pos = head;
    while (Le16(log, pos) != 0) pos += Le16(log, pos);
    EXPECT_LE(pos + 2, log.size());
}

TEST_F(EventLog, LoweringTheSizeCompactsOnTheNextEvent) {
    ConfigureSize(root, 8192);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ORBOLogSet1(1, 1, i, "s", "t", "u", "v"), 0);
    ConfigureSize(root, 1024);
    ASSERT_EQ(ORBOLogSet1(1, 1, 200, "s", "t", "u", "v"), 0);
    std::string log = root.Read(kSysLog);
    EXPECT_LE(log.size(), 1024u);
    Ring r = ReadLog(root);
    ASSERT_EQ(r.status, ev::ReadStatus::kOk);
    ASSERT_GT(r.recs.size(), 5u);
    EXPECT_EQ(r.recs.back().code, 200u);
    for (size_t i = 1; i < r.recs.size(); ++i) EXPECT_EQ(r.recs[i].code, r.recs[i - 1].code + 1);
    struct stat st {};
    ASSERT_EQ(stat(root.Path(kSysLog).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EventLog, ChangeSizeOfAMissingFileIsNoFailure) {
    EXPECT_EQ(ORBOLogChangeSize(1000, 3), 0);
    EXPECT_EQ(ORBOLogChangeSize(1000, 4), -1);
}

TEST_F(EventLog, OverlongStringsAreCutNeverWrapped) {
    const std::string big(70000, 'a');
    for (long size : {131072L, 512L}) {
        SCOPED_TRACE(size);
        ConfigureSize(root, size);
        ASSERT_EQ(ORBOLogSet1(1, 1, 5, big.c_str(), big.c_str(), "c", "d"), 0);
        Ring r = ReadLog(root);
        ASSERT_EQ(r.status, ev::ReadStatus::kOk);
        ASSERT_FALSE(r.raw.empty());
        EXPECT_EQ(r.raw.back().size(), std::min<size_t>(65535, size - 18));
        EXPECT_EQ(r.recs.back().user, "admin");
    }
}

// Damage a support engineer may find in a log; the writer starts afresh and goes on.
struct Damage {
    const char* name;
    uint32_t head, tail;  // header fields written over a sound ring
    int zero_record;      // >= 0: the length of the record at this offset set to this value
    uint32_t length;
    bool restarts;  // false: the damage reads as a valid ring (a zero length ends the data)
};

class EventLogDamage : public EventLog, public testing::WithParamInterface<Damage> {};

TEST_P(EventLogDamage, WriterStartsAfreshAndReaderWalks) {
    const Damage& d = GetParam();
    ConfigureSize(root, 1024);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(ORBOLogSet1(1, 1, i, "s", "t", "u", "v"), 0);
    std::string log = root.Read(kSysLog);
    auto put32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) log[off + i] = static_cast<char>(v >> (8 * i));
    };
    if (d.head != 0) put32(8, d.head);
    if (d.tail != 0) put32(12, d.tail);
    if (d.zero_record >= 0) {
        uint32_t at = Le32(log, 8);
        log[at] = static_cast<char>(d.length & 0xFF);
        log[at + 1] = static_cast<char>(d.length >> 8);
    }
    orbo::test::WriteFile(root.Path(kSysLog), log, 0600);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(ORBOLogSet1(1, 1, 1000 + i, "n", "", "", ""), 0);
    Ring r = ReadLog(root);
    ASSERT_EQ(r.status, ev::ReadStatus::kOk);
    ASSERT_FALSE(r.recs.empty());
    EXPECT_EQ(r.recs.back().code, 1059u);
    if (d.restarts) {
        EXPECT_NE(root.Read("/var/log/messages").find("log started afresh"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLogDamage,
                         testing::Values(Damage{"HeadPastEnd", 5000, 0, -1, 0, true},
                                         Damage{"TailPastEnd", 0, 5000, -1, 0, true},
                                         Damage{"HeadInsideHeader", 3, 0, -1, 0, true},
                                         Damage{"ZeroLengthAtHead", 0, 0, 0, 0, false},
                                         Damage{"OversizedLength", 0, 0, 0, 60000, true},
                                         Damage{"ShortLength", 0, 0, 0, 5, true},
                                         Damage{"HeadMidRecord", 17, 0, -1, 0, true},
                                         Damage{"LengthsDisagree", 0, 0, 0, 30, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EventLog, NotARingIsStartedAfresh) {
    ConfigureSize(root, 1024);
    root.Write(kSysLog, "garbage that is not a log at all", 0600);
    ASSERT_EQ(ORBOLogSet1(1, 1, 3, "a", "b", "c", "d"), 0);
    std::string log = root.Read(kSysLog);
    EXPECT_EQ(log.substr(0, 4), "ORBO");
    EXPECT_EQ(Le32(log, 8), 16u);
    Ring r = ReadLog(root);
    ASSERT_EQ(r.recs.size(), 1u);
}

// An exact model of the ring, kept from the file format and the writing rules alone: where every
// record lies, head, tail, the wrap and the file's size.
class RingModel {
  public:
    // The record bytes for the six fields as stored: lengths are 16 bits and a record fits its
    // log, so overlong strings are cut at a UTF-8 character boundary, string 4 first, then 3, 2,
    // 1, the user and the program name.
    static std::string Encode(uint16_t type, uint32_t time, uint32_t code,
                              std::vector<std::string> f, uint32_t max_record) {
        max_record = std::min<uint32_t>(max_record, 0xFFFF);
        auto cut = [](std::string* s, size_t n) {
            if (s->size() <= n) return;
            while (n > 0 && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80) --n;
            s->resize(n);
        };
        size_t total = 24;
        for (auto& s : f) {
            cut(&s, 0xFFFF);
            total += s.size();
        }
        for (int i = 5; i >= 0 && total > max_record; --i) {
            const size_t over = total - max_record;
            total -= f[i].size();
            cut(&f[i], f[i].size() > over ? f[i].size() - over : 0);
            total += f[i].size();
        }
        std::string out;
        auto put = [&out](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
        };
        put(static_cast<uint32_t>(total), 2);
        put(type, 2);
        put(time, 4);
        put(static_cast<uint32_t>(f[0].size()), 2);
        put(static_cast<uint32_t>(f[1].size()), 2);
        put(code, 4);
        for (int i = 2; i < 6; ++i) put(static_cast<uint32_t>(f[i].size()), 2);
        for (const auto& s : f) out += s;
        return out;
    }

    // An event written to a log of maximum size `max`.
    void Append(const std::string& rec, uint32_t max) {
        const uint32_t len = static_cast<uint32_t>(rec.size());
        const uint32_t limit = max - 2;
        if (file_size_ < 16) {
            file_size_ = 16;
            head_ = tail_ = 16;
        }
        for (;;) {
            if (!wrapped_) {
                if (tail_ + len <= limit) return Place(rec, tail_);
                Grow(tail_ + 2);  // the end marker
                if (recs_.empty()) {
                    head_ = tail_ = 16;
                    continue;
                }
                marker_ = tail_;
                before_wrap_ = recs_.size();
                while (before_wrap_ > 0 && head_ - 16 <= len) DropOldest();
                if (recs_.empty()) {
                    head_ = tail_ = 16;
                    continue;
                }
                wrapped_ = true;
                return Place(rec, 16);
            }
            if (tail_ + len < head_) return Place(rec, tail_);
            if (before_wrap_ > 0) {
                DropOldest();
            } else {
                head_ = 16;  // the head reached the end marker
                wrapped_ = false;
            }
        }
    }

    // A size change to `max`: a larger file, or one whose data leaves no room for an end marker
    // before the maximum, keeps its newest records that fit, from offset 16.
    void Compact(uint32_t max) {
        if (file_size_ == 0 || (file_size_ <= max && tail_ + 2 <= max && head_ + 2 <= max)) return;
        size_t kept = 0;
        size_t first = recs_.size();
        while (first > 0 && kept + recs_[first - 1].bytes.size() <= max - 18)
            kept += recs_[--first].bytes.size();
        recs_.erase(recs_.begin(), recs_.begin() + static_cast<long>(first));
        uint32_t off = 16;
        for (auto& r : recs_) {
            r.off = off;
            off += static_cast<uint32_t>(r.bytes.size());
        }
        head_ = 16;
        tail_ = off;
        wrapped_ = false;
        before_wrap_ = 0;
        file_size_ = off;
    }

    // The time of the newest record, which the model cannot know in advance.
    void SetNewestTime(uint32_t t) {
        for (int i = 0; i < 4; ++i) recs_.back().bytes[4 + i] = static_cast<char>(t >> (8 * i));
    }
    bool empty() const { return recs_.empty(); }
    std::vector<std::string> Records() const {
        std::vector<std::string> out;
        for (const auto& r : recs_) out.push_back(r.bytes);
        return out;
    }
    uint32_t head() const { return head_; }
    uint32_t tail() const { return tail_; }
    uint64_t file_size() const { return file_size_; }

  private:
    struct Entry {
        uint32_t off;
        std::string bytes;
    };
    void Grow(uint64_t end) { file_size_ = std::max(file_size_, end); }
    void Place(const std::string& rec, uint32_t off) {
        recs_.push_back({off, rec});
        tail_ = off + static_cast<uint32_t>(rec.size());
        Grow(tail_);
    }
    void DropOldest() {
        recs_.pop_front();
        --before_wrap_;
        head_ = before_wrap_ > 0 ? recs_.front().off : (wrapped_ ? marker_ : tail_);
    }

    std::deque<Entry> recs_;
    uint32_t head_ = 16, tail_ = 16, marker_ = 0;
    bool wrapped_ = false;    // records in [head, marker) and then [16, tail)
    size_t before_wrap_ = 0;  // how many of the oldest records lie before the wrap
    uint64_t file_size_ = 0;  // 0: no file yet
};

// A random event string: missing, empty, ASCII, multi-byte UTF-8 (so cuts land inside
// characters) or longer than any record.
std::string RandomText(std::mt19937& rng, bool* null) {
    *null = false;
    switch (rng() % 12) {
        case 0:
            *null = true;
            return {};
        case 1:
            return {};
        case 2:
            return std::string(rng() % 8 == 0 ? 70000 : 300 + rng() % 3000, 'L');
        default: {
            static const char* const kPieces[] = {
                "a", "Z", "7", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
            std::string s;
            const size_t n = rng() % 90;
            for (size_t i = 0; i < n; ++i) s += kPieces[rng() % 7];
            return s;
        }
    }
}

// Random events of random sizes with the maximum size changed now and then, through the
// configuration and by direct size changes: after every step the ring holds exactly the records
// the model says, byte for byte, with the model's head, tail and file size.
TEST_F(EventLog, ModelOfRandomEventsAndSizes) {
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    RingModel model;
    long size = 2048;
    ConfigureSize(root, size);
    const std::string prog = program_invocation_short_name;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " size " + std::to_string(size));
        const unsigned dice = rng() % 100;
        if (dice < 3) {
            // Now and then a small log, where ordinary events are cut.
            const unsigned pick = rng() % 10;
            // Or a size at the end of the data, which may leave no room for the end marker.
            size = pick == 0   ? 40 + static_cast<long>(rng() % 200)
                   : pick == 1 ? 131072
                   : pick == 2 ? static_cast<long>(model.tail() + rng() % 3)
                               : 300 + static_cast<long>(rng() % 6000);
            ConfigureSize(root, size);
        } else if (dice < 4) {
            // A size change by itself; the next event returns to the configured size.
            const long n = 100 + static_cast<long>(rng() % 4000);
            ASSERT_EQ(ORBOLogChangeSize(static_cast<int>(n), 1), 0);
            model.Compact(ev::ClampLogSize(n));
        }
        const uint32_t max = ev::ClampLogSize(size);
        bool null[4];
        std::string text[4];
        for (int i = 0; i < 4; ++i) text[i] = RandomText(rng, &null[i]);
        const uint32_t code = rng();
        const uint32_t t0 = static_cast<uint32_t>(time(nullptr));
        ASSERT_EQ(
            ORBOLogSet1(1, 1, code, null[0] ? nullptr : text[0].c_str(),
                        null[1] ? nullptr : text[1].c_str(), null[2] ? nullptr : text[2].c_str(),
                        null[3] ? nullptr : text[3].c_str()),
            0);
        const uint32_t t1 = static_cast<uint32_t>(time(nullptr));
        std::vector<std::string> fields = {prog, "admin"};
        for (int i = 0; i < 4; ++i)
            fields.push_back(null[i] ? "" : text[i].empty() ? " " : text[i]);
        model.Compact(max);
        model.Append(RingModel::Encode(1, 0, code, fields, std::min(max - 18, 0xFFFFu)), max);

        Ring r = ReadLog(root);
        ASSERT_EQ(r.status, ev::ReadStatus::kOk);
        ASSERT_FALSE(r.raw.empty());
        const uint32_t when = Le32(r.raw.back(), 4);
        ASSERT_GE(when, t0);
        ASSERT_LE(when, t1);
        model.SetNewestTime(when);
        const std::vector<std::string> want = model.Records();
        ASSERT_EQ(r.raw.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.raw[i], want[i]) << "record " << i;
        const std::string log = root.Read(kSysLog);
        ASSERT_EQ(Le32(log, 8), model.head());
        ASSERT_EQ(Le32(log, 12), model.tail());
        ASSERT_EQ(log.size(), model.file_size());
        ASSERT_LE(log.size(), max);
    }
}

// Writer `writer` writes `events` events, with codes writer * 1000 + 0, 1, ...; the number
// that failed.
int WriteEvents(int writer, int events) {
    int failed = 0;
    for (int i = 0; i < events; ++i)
        if (ORBOLogSet1(1, 1, static_cast<unsigned>(writer * 1000 + i), "worker",
                        std::string(static_cast<size_t>(i % 50), 'w').c_str(), "", "") != 0)
            ++failed;
    return failed;
}

// Starts writers first, first + 1, ... (`count` of them) in child processes.
std::vector<pid_t> StartWriters(int first, int count, int events) {
    std::vector<pid_t> pids;
    for (int w = first; w < first + count; ++w) {
        const pid_t pid = fork();
        if (pid == 0) _exit(WriteEvents(w, events) == 0 ? 0 : 1);
        if (pid < 0)
            ADD_FAILURE() << "fork failed";
        else
            pids.push_back(pid);
    }
    return pids;
}

// The writer processes end, each with all its events written; then the log holds its first
// record and every writer's events, all whole and each writer's in its own order.
void ExpectAllWritersEvents(const TempRoot& root, const std::vector<pid_t>& pids, int writers,
                            int events) {
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Ring r = ReadLog(root);
    ASSERT_EQ(r.status, ev::ReadStatus::kOk);
    ASSERT_EQ(r.recs.size(), 1u + static_cast<size_t>(writers * events));
    std::vector<int> next(static_cast<size_t>(writers), 0);
    for (size_t i = 1; i < r.recs.size(); ++i) {
        const uint32_t code = r.recs[i].code;
        const int w = static_cast<int>(code / 1000);
        ASSERT_LT(w, writers);
        EXPECT_EQ(static_cast<int>(code % 1000), next[static_cast<size_t>(w)]++);
    }
}

// Several processes writing one log at once: every record is whole and each writer's events
// appear in its own order.
TEST_F(EventLog, FourProcessesShareOneLog) {
    ConfigureSize(root, 1 << 20);
    ASSERT_EQ(ORBOLogSet1(1, 1, 0, "start", "", "", ""), 0);
    ExpectAllWritersEvents(root, StartWriters(0, 4, 500), 4, 500);
}

// Threads of one process writing one log at once: the kept descriptor serves one of them at a
// time (on one description the lock would not keep them apart); every record is there.
TEST_F(EventLog, ThreadsShareOneLog) {
    ConfigureSize(root, 1 << 20);
    ASSERT_EQ(ORBOLogSet1(1, 1, 0, "start", "", "", ""), 0);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failed] { failed += WriteEvents(t, 300); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    ExpectAllWritersEvents(root, {}, 4, 300);
}

// The codes of the records in a ring, oldest first.
std::vector<uint32_t> Codes(const Ring& r) {
    std::vector<uint32_t> codes;
    for (const auto& rec : r.recs) codes.push_back(rec.code);
    return codes;
}

// The writer keeps the log open between events; a log replaced or removed in between gets the
// next record in the file then at the path, never in the one it had open.
struct LogReplacement {
    const char* name;
    void (*replace)(const TempRoot& root);
    std::vector<uint32_t> after;  // the codes in the log at the path after the next event
};
void PrintTo(const LogReplacement& c, std::ostream* os) {
    *os << c.name;
}

void RenameOver(const TempRoot& root, const std::string& content) {
    root.Write("/var/log/orbosys.log.new", content, 0644);
    ASSERT_EQ(rename(root.Path("/var/log/orbosys.log.new").c_str(), root.Path(kSysLog).c_str()), 0);
}

const LogReplacement kLogReplacements[] = {
    {"CopyRenamedOver", [](const TempRoot& root) { RenameOver(root, root.Read(kSysLog)); }, {1, 2}},
    {"EmptyFileRenamedOver", [](const TempRoot& root) { RenameOver(root, ""); }, {2}},
    {"Removed",
     [](const TempRoot& root) { ASSERT_EQ(unlink(root.Path(kSysLog).c_str()), 0); },
     {2}},
    {"MovedAside",
     [](const TempRoot& root) {
         ASSERT_EQ(rename(root.Path(kSysLog).c_str(), root.Path("/var/log/old.log").c_str()), 0);
     },
     {2}},
};

class EventLogReplaced : public EventLog, public testing::WithParamInterface<LogReplacement> {};

TEST_P(EventLogReplaced, NextRecordGoesToTheFileAtThePath) {
    ConfigureSize(root, 4096);
    ASSERT_EQ(ORBOLogSet1(1, 1, 1, "first", "", "", ""), 0);
    // The first file, as the writer had it open.
    const int old_fd = open(root.Path(kSysLog).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);
    GetParam().replace(root);
    ASSERT_EQ(ORBOLogSet1(1, 1, 2, "second", "", "", ""), 0);
    std::vector<ev::Record> old_recs;
    EXPECT_EQ(ev::ReadRing(old_fd, &old_recs), ev::ReadStatus::kOk);
    close(old_fd);
    ASSERT_EQ(old_recs.size(), 1u);
    EXPECT_EQ(old_recs[0].code, 1u);
    Ring r = ReadLog(root);
    ASSERT_EQ(r.status, ev::ReadStatus::kOk);
    EXPECT_EQ(Codes(r), GetParam().after);
    struct stat st {};
    ASSERT_EQ(stat(root.Path(kSysLog).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLogReplaced, testing::ValuesIn(kLogReplacements),
                         [](const auto& p) { return std::string(p.param.name); });

// The parent keeps its descriptor while forked children write the same log: a child shares the
// parent's open file description, on which the lock would not keep them apart, so each opens
// its own. Every record of every writer is there, whole and in its writer's order.
TEST_F(EventLog, ForkedChildrenAndTheParentShareOneLog) {
    ConfigureSize(root, 1 << 20);
    ASSERT_EQ(ORBOLogSet1(1, 1, 0, "parent", "", "", ""), 0);
    const std::vector<pid_t> pids = StartWriters(1, 2, 300);
    EXPECT_EQ(WriteEvents(0, 300), 0);  // the parent is writer 0
    ExpectAllWritersEvents(root, pids, 3, 300);
}

// A program that closes the writer's descriptor behind its back, and may have the number reused:
// the next events still go to the log, and what the program holds at that number is left
// alone (not written, locked or closed).
struct ReusedNumber {
    const char* name;
    bool reopen;       // whether the number is taken again (by a file of the program's own)
    std::string text;  // what that file holds
};
void PrintTo(const ReusedNumber& c, std::ostream* os) {
    *os << c.name;
}

// The descriptors of this process open on `path`.
std::vector<int> DescriptorsOn(const std::string& path) {
    std::vector<int> fds;
    struct stat want {};
    if (stat(path.c_str(), &want) != 0) return fds;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
            fds.push_back(fd);
    }
    return fds;
}

class EventLogNumberReused : public EventLog, public testing::WithParamInterface<ReusedNumber> {};

TEST_P(EventLogNumberReused, NextEventsStillGoToTheLog) {
    ConfigureSize(root, 4096);
    ASSERT_EQ(ORBOLogSet1(1, 1, 1, "first", "", "", ""), 0);
    const std::vector<int> kept = DescriptorsOn(root.Path(kSysLog));
    ASSERT_EQ(kept.size(), 1u);
    const int number = kept[0];
    ASSERT_EQ(close(number), 0);
    const std::string other = root.Path("/var/log/other.txt");
    if (GetParam().reopen) {
        orbo::test::WriteFile(other, GetParam().text, 0644);
        const int fd = open(other.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd != number) {
            ASSERT_EQ(dup2(fd, number), number);
            close(fd);
        }
    }
    for (unsigned code : {2u, 3u}) ASSERT_EQ(ORBOLogSet1(1, 1, code, "next", "", "", ""), 0);
    Ring r = ReadLog(root);
    ASSERT_EQ(r.status, ev::ReadStatus::kOk);
    EXPECT_EQ(Codes(r), (std::vector<uint32_t>{1, 2, 3}));
    if (GetParam().reopen) {
        EXPECT_EQ(orbo::test::ReadFile(other), GetParam().text);
        // Still open at its number, and not locked by the writer.
        EXPECT_EQ(DescriptorsOn(other), std::vector<int>{number});
        const int probe = open(other.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
        close(probe);
        close(number);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLogNumberReused,
                         testing::Values(ReusedNumber{"LeftClosed", false, ""},
                                         ReusedNumber{"TakenByAnotherFile", true, "other\n"},
                                         ReusedNumber{"TakenByAnEmptyFile", true, ""}),
                         [](const auto& p) { return std::string(p.param.name); });

// The writer keeps the configuration between events while the file is unchanged: every kind
// of change to it shows on the next event.
struct ConfChange {
    const char* name;
    bool settle;  // whether the first read finds a file that has been still for a while
    void (*change)(const TempRoot& root);
    const char* log_after;  // where the next event must go
};
void PrintTo(const ConfChange& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kConfToA =
    "syslogfile\t=\t\"/var/log/a.log\"\nsyslogfilesize_MAX\t=\t\"65536\"\n";

// Another process turns "a.log" into "b.log" in the file itself (same size) and puts the
// modification time back as it was: only the change time tells.
void RewriteInPlaceKeepingTheTime(const TempRoot& root) {
    const std::string path = root.Path("/etc/orbolog.conf");
    pid_t pid = fork();
    if (pid == 0) {
        struct stat st {};
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const size_t at = std::string(kConfToA).find("a.log");
        const bool ok = stat(path.c_str(), &st) == 0 && fd >= 0 &&
                        pwrite(fd, "b", 1, static_cast<off_t>(at)) == 1 && close(fd) == 0;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        _exit(ok && utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

const ConfChange kConfChanges[] = {
    {"ReplacedByRename", true,
     [](const TempRoot& root) {
         root.Write("/etc/orbolog.conf.new",
                    "syslogfile\t=\t\"/var/log/b.log\"\nsyslogfilesize_MAX\t=\t\"4096\"\n");
         ASSERT_EQ(rename(root.Path("/etc/orbolog.conf.new").c_str(),
                          root.Path("/etc/orbolog.conf").c_str()),
                   0);
     },
     "/var/log/b.log"},
    {"RewrittenInPlaceWithTheSameSizeAndTime", true, RewriteInPlaceKeepingTheTime,
     "/var/log/b.log"},
    {"RewrittenWithinTheSecondItWasRead", false, RewriteInPlaceKeepingTheTime, "/var/log/b.log"},
    {"Removed", true,
     [](const TempRoot& root) { ASSERT_EQ(unlink(root.Path("/etc/orbolog.conf").c_str()), 0); },
     kSysLog},
};

class KeptConfChange : public EventLog, public testing::WithParamInterface<ConfChange> {};

TEST_P(KeptConfChange, IsSeenByTheNextEvent) {
    root.Write("/etc/orbolog.conf", kConfToA);
    // Still for more than the second of the file clock that a kept copy asks for.
    if (GetParam().settle) usleep(1200 * 1000);
    ASSERT_EQ(ORBOLogSet1(1, 1, 1, "first", "", "", ""), 0);
    ASSERT_EQ(ORBOLogSet1(1, 1, 2, "second", "", "", ""), 0);
    ASSERT_EQ(ReadLog(root, "/var/log/a.log").recs.size(), 2u);
    GetParam().change(root);
    ASSERT_EQ(ORBOLogSet1(1, 1, 3, "after the change", "", "", ""), 0);
    EXPECT_EQ(ReadLog(root, "/var/log/a.log").recs.size(), 2u);
    Ring r = ReadLog(root, GetParam().log_after);
    ASSERT_EQ(r.status, ev::ReadStatus::kOk);
    ASSERT_EQ(r.recs.size(), 1u);
    EXPECT_EQ(r.recs[0].code, 3u);
}

INSTANTIATE_TEST_SUITE_P(Changes, KeptConfChange, testing::ValuesIn(kConfChanges),
                         [](const auto& p) { return std::string(p.param.name); });

// A kept configuration whose size is lowered in place: the next event compacts the log to it.
TEST_F(EventLog, KeptSizeLoweredInPlaceCompactsOnTheNextEvent) {
    ConfigureSize(root, 8192);
    usleep(1200 * 1000);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ORBOLogSet1(1, 1, i, "s", "t", "u", "v"), 0);
    // Same length: "8192" becomes "1024" in the file itself.
    const std::string path = root.Path("/etc/orbolog.conf");
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = root.Read("/etc/orbolog.conf");
    ASSERT_EQ(pwrite(fd, "1024", 4, static_cast<off_t>(text.find("8192"))), 4);
    close(fd);
    ASSERT_EQ(ORBOLogSet1(1, 1, 200, "s", "t", "u", "v"), 0);
    EXPECT_LE(root.Read(kSysLog).size(), 1024u);
    Ring r = ReadLog(root);
    ASSERT_EQ(r.status, ev::ReadStatus::kOk);
    EXPECT_EQ(r.recs.back().code, 200u);
}

// A writer killed at a random point leaves a ring that reads back whole and that the next
// writer continues.
TEST_F(EventLog, KilledWriterLeavesAWalkableRing) {
    ConfigureSize(root, 900);
    std::mt19937 rng(99);
    for (int round = 0; round < 25; ++round) {
        // The writer says when its first event is in the log: it is killed while it works on
        // the log, not before its first event, however slowly it runs.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            for (unsigned i = 0;; ++i) {
                ORBOLogSet1(1, 1, i, "crash", std::string(i % 90, 'k').c_str(), "", "");
                if (i == 0 && write(ready[1], "r", 1) != 1) _exit(1);
            }
        }
        close(ready[1]);
        char byte = 0;
        const ssize_t n = read(ready[0], &byte, 1);
        close(ready[0]);
        if (n != 1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "the writer ended before its first event, round " << round;
        }
        usleep(1000 + rng() % 20000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        Ring before = ReadLog(root);
        ASSERT_EQ(before.status, ev::ReadStatus::kOk) << "round " << round;
        ASSERT_EQ(ORBOLogSet1(1, 1, 424242, "after", "", "", ""), 0);
        Ring after = ReadLog(root);
        ASSERT_EQ(after.status, ev::ReadStatus::kOk);
        EXPECT_EQ(after.recs.back().code, 424242u);
    }
}

TEST_F(EventLog, ErrorLogSetAppendsLiterally) {
    ASSERT_EQ(OBLIBErrorLogSet("/var/log/text.log", "one %s %d"), 0);
    ASSERT_EQ(OBLIBErrorLogSet("/var/log/text.log", "two"), 0);
    EXPECT_EQ(root.Read("/var/log/text.log"), "one %s %d\ntwo\n");
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(OBLIBErrorLogSet("/var/log/text.log", nullptr), -1);
    EXPECT_EQ(OBLIBErrorLogSet("/no/such/folder/x.log", "x"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

TEST_F(EventLog, FileEmptyTruncates) {
    root.Write("/var/log/text.log", "some lines\nmore\n");
    EXPECT_EQ(OBLIBFileEmpty("/var/log/text.log"), 0);
    EXPECT_TRUE(root.Exists("/var/log/text.log"));
    EXPECT_EQ(root.Read("/var/log/text.log"), "");
    EXPECT_EQ(OBLIBFileEmpty(nullptr), 0);
    EXPECT_EQ(OBLIBFileEmpty("/no/such/folder/x.log"), 0);
}

}  // namespace
