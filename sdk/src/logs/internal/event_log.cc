// Internal: the binary event-log ring (see event_log.h).
#include "logs/internal/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/file_state.h"
#include "base/unique_fd.h"
#include "files/file_rewrite.h"
#include "oblib_error.h"
#include "orbo/platform.h"

namespace orbo::sdk::eventlog {
namespace {

using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

void Put16(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Set16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
void Set32(unsigned char* p, uint32_t v) {
    Set16(p, v & 0xFFFF);
    Set16(p + 2, v >> 16);
}
uint32_t Get16(const unsigned char* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8);
}
uint32_t Get32(const unsigned char* p) {
    return Get16(p) | (Get16(p + 2) << 16);
}

// The length of `s` cut to at most `len` bytes without splitting a UTF-8 character.
size_t CutLength(std::string_view s, size_t len) {
    if (s.size() <= len) return s.size();
    while (len > 0 && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) --len;
    return len;
}

bool ReadAt(int fd, void* buf, size_t len, uint32_t off) {
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
        off += static_cast<uint32_t>(n);
    }
    return true;
}

// Every write of header fields and records goes through here.
bool WriteByte(int fd, const void* buf, size_t len, uint32_t off) {
    const auto* p = static_cast<const char*>(buf);
    size_t left = len;
    while (left > 0) {
        ssize_t n = pwrite(fd, p, left, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Logf(kLogErr, "ORBOLogWriteByte(): write() error!, input count is [%d]",
                 static_cast<int>(len));
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
        off += static_cast<uint32_t>(n);
    }
    return true;
}

bool Store32(int fd, uint32_t value, uint32_t off) {
    unsigned char b[4];
    Set32(b, value);
    return WriteByte(fd, b, sizeof b, off);
}

bool WriteFreshHeader(int fd) {
    std::string h(kMagic, 4);
    Put32(&h, 0);
    Put32(&h, kHeaderSize);
    Put32(&h, kHeaderSize);
    return WriteByte(fd, h.data(), h.size(), 0);
}

// The length of the record at `off`, 0 for an end marker, or -1 when the bytes there are not a
// record that lies whole in [16, limit) with fields that agree; -2 on a read error.
long RecordLengthAt(int fd, uint32_t off, uint32_t limit, uint64_t file_size) {
    if (off < kHeaderSize || static_cast<uint64_t>(off) + kEndMarkerSize > file_size) return -1;
    // One read takes the record's header, or what the file has of it: a record that is whole
    // in the file has all of its header there.
    unsigned char h[kRecordHeaderSize];
    const uint64_t left = file_size - off;
    if (!ReadAt(fd, h, left < kRecordHeaderSize ? static_cast<size_t>(left) : kRecordHeaderSize,
                off))
        return -2;
    uint32_t len = Get16(h);
    if (len == 0) return 0;
    if (len < kRecordHeaderSize || static_cast<uint64_t>(off) + len > limit ||
        static_cast<uint64_t>(off) + len > file_size)
        return -1;
    uint32_t sum = kRecordHeaderSize + Get16(h + 8) + Get16(h + 10) + Get16(h + 16) +
                   Get16(h + 18) + Get16(h + 20) + Get16(h + 22);
    return sum == len ? static_cast<long>(len) : -1;
}

uint64_t FileSize(int fd) {
    struct stat st {};
    if (StatWithoutTimes(fd, "", AT_EMPTY_PATH, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

uint32_t ClampLogSize(long long size) {
    if (size < static_cast<long long>(kMinLogSize)) return kMinLogSize;
    if (size > static_cast<long long>(kMaxLogSize)) return kMaxLogSize;
    return static_cast<uint32_t>(size);
}

std::string EncodeRecord(const Record& rec, uint32_t max_record) {
    std::string out;
    EncodeRecord(RecordView{rec.type,
                            rec.time,
                            rec.code,
                            rec.program,
                            rec.user,
                            {rec.str[0], rec.str[1], rec.str[2], rec.str[3]}},
                 max_record, &out);
    return out;
}

void EncodeRecord(const RecordView& rec, uint32_t max_record, std::string* out) {
    if (max_record > kMaxRecordSize) max_record = kMaxRecordSize;
    const std::string_view s[6] = {rec.program, rec.user,   rec.str[0],
                                   rec.str[1],  rec.str[2], rec.str[3]};
    size_t len[6];
    size_t total = kRecordHeaderSize;
    for (int i = 0; i < 6; ++i) {
        len[i] = CutLength(s[i], kMaxRecordSize);
        total += len[i];
    }
    for (int i = 5; i >= 0 && total > max_record; --i) {
        size_t over = total - max_record;
        size_t keep = len[i] > over ? len[i] - over : 0;
        total -= len[i];
        len[i] = CutLength(s[i].substr(0, len[i]), keep);
        total += len[i];
    }
    out->resize(total);
    auto* p = reinterpret_cast<unsigned char*>(out->data());
    Set16(p, static_cast<uint32_t>(total));
    Set16(p + 2, rec.type);
    Set32(p + 4, rec.time);
    Set16(p + 8, static_cast<uint32_t>(len[0]));
    Set16(p + 10, static_cast<uint32_t>(len[1]));
    Set32(p + 12, rec.code);
    for (int i = 2; i < 6; ++i) Set16(p + 16 + 2 * (i - 2), static_cast<uint32_t>(len[i]));
    size_t off = kRecordHeaderSize;
    for (int i = 0; i < 6; ++i) {
        if (len[i] != 0) std::memcpy(out->data() + off, s[i].data(), len[i]);  // may be null
        off += len[i];
    }
}

bool DecodeRecord(std::string_view bytes, Record* out) {
    if (bytes.size() < kRecordHeaderSize) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (Get16(p) != bytes.size()) return false;
    uint32_t lens[6] = {Get16(p + 8),  Get16(p + 10), Get16(p + 16),
                        Get16(p + 18), Get16(p + 20), Get16(p + 22)};
    size_t sum = kRecordHeaderSize;
    for (uint32_t l : lens) sum += l;
    if (sum != bytes.size()) return false;
    out->type = static_cast<uint16_t>(Get16(p + 2));
    out->time = Get32(p + 4);
    out->code = Get32(p + 12);
    std::string* dst[6] = {&out->program, &out->user,   &out->str[0],
                           &out->str[1],  &out->str[2], &out->str[3]};
    size_t off = kRecordHeaderSize;
    for (int i = 0; i < 6; ++i) {
        dst[i]->assign(bytes.substr(off, lens[i]));
        off += lens[i];
    }
    return true;
}

ReadStatus ReadRing(int fd, std::vector<Record>* out, std::vector<std::string>* raw) {
    const uint64_t size = FileSize(fd);
    unsigned char h[kHeaderSize];
    if (size < kHeaderSize) return ReadStatus::kNotRing;
    if (!ReadAt(fd, h, kHeaderSize, 0)) return ReadStatus::kIoError;
    if (std::memcmp(h, kMagic, 4) != 0) return ReadStatus::kNotRing;
    const uint32_t head = Get32(h + 8);
    const uint32_t tail = Get32(h + 12);
    const uint32_t limit = size > kMaxLogSize ? kMaxLogSize : static_cast<uint32_t>(size);
    if (head < kHeaderSize || tail < kHeaderSize || head > size || tail > size)
        return ReadStatus::kDamaged;
    bool before_wrap = tail < head;
    uint32_t pos = head;
    // Offsets only grow between the head and the one wrap, so the walk ends.
    while (before_wrap || pos != tail) {
        long len = RecordLengthAt(fd, pos, limit, size);
        if (len == -2) return ReadStatus::kIoError;
        if (len < 0) return ReadStatus::kDamaged;
        if (len == 0) {
            if (!before_wrap) return ReadStatus::kDamaged;
            before_wrap = false;
            pos = kHeaderSize;
            continue;
        }
        if (!before_wrap && pos + static_cast<uint32_t>(len) > tail) return ReadStatus::kDamaged;
        std::string bytes(static_cast<size_t>(len), '\0');
        if (!ReadAt(fd, bytes.data(), bytes.size(), pos)) return ReadStatus::kIoError;
        Record rec;
        if (!DecodeRecord(bytes, &rec)) return ReadStatus::kDamaged;
        out->push_back(std::move(rec));
        if (raw != nullptr) raw->push_back(std::move(bytes));
        pos += static_cast<uint32_t>(len);
    }
    return ReadStatus::kOk;
}

bool LockRing(int fd, int attempts, unsigned sleep_us) {
    for (int i = 0; i < attempts; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (i + 1 < attempts) usleep(sleep_us);
    }
    return false;
}

int AppendRecord(int fd, uint32_t max_size, std::string_view record, bool* reset,
                 int64_t file_size) {
    *reset = false;
    const uint32_t len = static_cast<uint32_t>(record.size());
    // Records end before max_size - 2, so the end marker after the last one always fits.
    const uint32_t limit = max_size - kEndMarkerSize;
    if (len < kRecordHeaderSize || len > MaxRecordFor(max_size)) {
        errno = EINVAL;
        return -1;
    }
    uint64_t size = file_size >= 0 ? static_cast<uint64_t>(file_size) : FileSize(fd);
    unsigned char h[kHeaderSize] = {};
    bool fresh = size < kHeaderSize;
    if (!fresh) {
        if (!ReadAt(fd, h, kHeaderSize, 0)) {
            Logf(kLogErr, "%s:%d read log header failed: %m", __FILE_NAME__, __LINE__);
            return -1;
        }
        fresh = std::memcmp(h, kMagic, 4) != 0;
    }
    uint32_t head = Get32(h + 8);
    uint32_t tail = Get32(h + 12);
    if (!fresh && (head < kHeaderSize || tail < kHeaderSize || head > limit || tail > limit ||
                   head > size || tail > size)) {
        Logf(kLogWarning, "%s:%d log head %u or tail %u out of range, log started afresh",
             __FILE_NAME__, __LINE__, head, tail);
        fresh = true;
        *reset = true;
    }
    // Each pass either writes, drops one record or wraps; a sound ring needs at most one pass
    // per record it holds plus two wraps.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fresh) {
            // What lay behind the header is no ring; it is dropped with it.
            if (ftruncate(fd, kHeaderSize) != 0 || !WriteFreshHeader(fd)) return -1;
            head = tail = kHeaderSize;
            size = FileSize(fd);
        }
        bool wrapped = tail < head;
        bool damaged = false;
        uint64_t passes = limit / kRecordHeaderSize + 4;
        while (!damaged) {
            if (passes-- == 0) {
                damaged = true;
                break;
            }
            if (!wrapped) {
                // Data in [head, tail).
                if (static_cast<uint64_t>(tail) + len <= limit) {
                    if (!WriteByte(fd, record.data(), len, tail)) return -1;
                    return Store32(fd, tail + len, 12) ? 0 : -1;
                }
                // Mark the end of the data and continue at offset 16, once the records there
                // have been dropped.
                const uint16_t zero = 0;
                if (!WriteByte(fd, &zero, kEndMarkerSize, tail)) return -1;
                if (head == tail) {
                    // Empty: store the tail first so that no state names the old bytes.
                    if (!Store32(fd, kHeaderSize, 12) || !Store32(fd, kHeaderSize, 8)) return -1;
                    head = tail = kHeaderSize;
                    continue;
                }
                size = FileSize(fd);
                // The data now ends at the marker; the next write goes to 16.
                while (head != tail && head - kHeaderSize <= len) {
                    long rl = RecordLengthAt(fd, head, limit, size);
                    if (rl == -2) return -1;
                    if (rl <= 0 || head + static_cast<uint32_t>(rl) > tail) {
                        damaged = true;
                        break;
                    }
                    head += static_cast<uint32_t>(rl);
                    if (!Store32(fd, head, 8)) return -1;
                }
                if (damaged) break;
                if (head == tail) {
                    // Everything old was dropped: the ring is empty at the marker, then at 16.
                    if (!Store32(fd, kHeaderSize, 12) || !Store32(fd, kHeaderSize, 8)) return -1;
                    head = tail = kHeaderSize;
                    continue;
                }
                if (!WriteByte(fd, record.data(), len, kHeaderSize)) return -1;
                return Store32(fd, kHeaderSize + len, 12) ? 0 : -1;
            }
            // Wrapped: data in [head, end marker) and [16, tail).
            if (static_cast<uint64_t>(tail) + len < head) {
                if (!WriteByte(fd, record.data(), len, tail)) return -1;
                return Store32(fd, tail + len, 12) ? 0 : -1;
            }
            long rl = RecordLengthAt(fd, head, limit, size);
            if (rl == -2) return -1;
            if (rl < 0) {
                damaged = true;
                break;
            }
            head = rl == 0 ? kHeaderSize : head + static_cast<uint32_t>(rl);
            if (rl == 0) wrapped = false;
            if (!Store32(fd, head, 8)) return -1;
        }
        Logf(kLogWarning, "%s:%d log records damaged, log started afresh", __FILE_NAME__, __LINE__);
        fresh = true;
        *reset = true;
    }
    errno = EIO;
    return -1;
}

// Whether the ring on `fd` must be compacted for a maximum size of `max_size`: it is larger, or
// its data ends where no end marker fits before the maximum (the size was lowered to about the
// end of the data), which the writer could not continue from.
bool NeedsCompaction(int fd, uint32_t max_size) {
    const uint64_t size = FileSize(fd);
    if (size > max_size) return true;
    if (size + kEndMarkerSize <= max_size) return false;
    unsigned char h[kHeaderSize];
    if (size < kHeaderSize || !ReadAt(fd, h, kHeaderSize, 0) || std::memcmp(h, kMagic, 4) != 0)
        return false;
    const uint32_t limit = max_size - kEndMarkerSize;
    return Get32(h + 8) > limit || Get32(h + 12) > limit;
}

int CompactRing(const std::string& real_path, uint32_t max_size, bool* missing) {
    // Every event checks its log this way: a log within its size costs one stat (without the
    // file's times, which the writer's next write would otherwise have to take finely).
    struct stat st {};
    if (StatWithoutTimes(AT_FDCWD, real_path.c_str(), 0, &st) != 0) {
        if (missing != nullptr) {
            *missing = true;
            return 0;
        }
        return errno == ENOENT ? 0 : -1;
    }
    if (static_cast<uint64_t>(st.st_size) + kEndMarkerSize <= max_size) return 0;
    int raw_fd = ::open(real_path.c_str(), O_RDWR | O_CLOEXEC);
    if (raw_fd < 0) return errno == ENOENT ? 0 : -1;
    UniqueFd fd(raw_fd);
    // The writers' own lock keeps them out while the copy is made; a writer that opened the
    // old file before the rename notices the replacement after it gets the lock.
    const bool locked = LockRing(fd.get(), 10, 10000);
    int result = 0;
    if (NeedsCompaction(fd.get(), max_size)) {
        std::vector<Record> recs;
        std::vector<std::string> raw;
        ReadRing(fd.get(), &recs, &raw);  // what reads back whole is kept
        const uint32_t room = max_size - kHeaderSize - kEndMarkerSize;
        uint64_t kept = 0;
        size_t first = raw.size();
        while (first > 0 && kept + raw[first - 1].size() <= room) kept += raw[--first].size();
        std::string body(kMagic, 4);
        Put32(&body, 0);
        Put32(&body, kHeaderSize);
        Put32(&body, kHeaderSize + static_cast<uint32_t>(kept));
        for (size_t i = first; i < raw.size(); ++i) body += raw[i];
        FileRewrite rw(real_path);
        int code = rw.Begin();
        if (code == 0) code = rw.Write(body);
        if (code == 0) code = rw.Commit();
        if (code == 0 && chmod(real_path.c_str(), 0600) != 0) code = ERR_WRITE_FAILED;
        if (code != 0) {
            Logf(kLogErr, "%s:%d compacting %s failed", __FILE_NAME__, __LINE__, real_path.c_str());
            result = -1;
        }
    }
    if (locked) flock(fd.get(), LOCK_UN);
    return result;
}

}  // namespace orbo::sdk::eventlog
