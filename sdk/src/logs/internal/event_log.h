// Internal: the binary event-log ring. The file layout (all little-endian):
//   0  "ORBO"   4  zero   8  head (offset of the oldest record)   12  tail (next write offset)
//   16 records, each a 24-byte header and six strings (program, user, strings 1 to 4).
// A record never crosses the end of the file: two zero bytes after the last record before a
// wrap mark the end of the data, and writing continues at offset 16.
//
// Invariants the writer keeps (and the reader checks): every record lies whole inside
// [16, max size - 2); head names the oldest record, tail the next write position; the tail is
// stored only after the record it covers is written, and the head only ever names a record
// boundary, so a writer killed at any point leaves a ring that reads back whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbo::sdk::eventlog {

inline constexpr char kMagic[4] = {'O', 'R', 'B', 'O'};
inline constexpr uint32_t kHeaderSize = 16;
inline constexpr uint32_t kRecordHeaderSize = 24;
inline constexpr uint32_t kEndMarkerSize = 2;
inline constexpr uint32_t kMaxRecordSize = 0xFFFF;
// The smallest maximum size honoured: a header, one record header and an end marker, with
// room for a few bytes of text. Smaller (or negative) settings are raised to it.
inline constexpr uint32_t kMinLogSize = 64;
// Head and tail are 32-bit offsets.
inline constexpr uint32_t kMaxLogSize = 0x7FFFFFFF;

// One event as stored.
struct Record {
    uint16_t type = 0;
    uint32_t time = 0;
    uint32_t code = 0;
    std::string program;
    std::string user;
    std::string str[4];
};

// One event to be stored, as the writer has its fields.
struct RecordView {
    uint16_t type = 0;
    uint32_t time = 0;
    uint32_t code = 0;
    std::string_view program;
    std::string_view user;
    std::string_view str[4];
};

// The maximum size clamped into [kMinLogSize, kMaxLogSize].
uint32_t ClampLogSize(long long size);

// The bytes of `rec` as stored. Strings longer than 65535 bytes, or that would make the record
// longer than `max_record` (itself at most 65535), are cut at a UTF-8 character boundary:
// string 4 first, then 3, 2, 1, the user and the program name.
std::string EncodeRecord(const Record& rec, uint32_t max_record);
// The same into *out, whose room is used again.
void EncodeRecord(const RecordView& rec, uint32_t max_record, std::string* out);

// Parses one record from `bytes` (exactly its length). False when its fields disagree.
bool DecodeRecord(std::string_view bytes, Record* out);

// The largest record a log of maximum size `max_size` holds.
inline uint32_t MaxRecordFor(uint32_t max_size) {
    uint32_t room = max_size - kHeaderSize - kEndMarkerSize;
    return room < kMaxRecordSize ? room : kMaxRecordSize;
}

// The outcome of reading a ring.
enum class ReadStatus { kOk, kNotRing, kDamaged, kIoError };

// Reads the records of an open ring file from head to tail (oldest first). kNotRing when the
// file is shorter than the header or lacks the magic; kDamaged when head, tail or a record does
// not hold together (the records before the damage are in `out`).
ReadStatus ReadRing(int fd, std::vector<Record>* out, std::vector<std::string>* raw = nullptr);

// Appends one encoded record to the ring open (and locked) on `fd`, whose maximum size is
// `max_size`. Starts the ring afresh (magic, head 16, tail 16) when the file is not a ring or
// is damaged; `reset` tells whether that happened. 0, or -1 with errno on an I/O failure (the
// step that failed is logged).
// Takes an exclusive lock on `fd`, trying `attempts` times `sleep_us` apart. True when held.
bool LockRing(int fd, int attempts, unsigned sleep_us);

// `file_size` is the file's size when the caller has just taken it under the lock, else -1.
int AppendRecord(int fd, uint32_t max_size, std::string_view record, bool* reset,
                 int64_t file_size = -1);

// Rewrites the ring at `real_path` (through a temporary file and a rename) with its newest
// records that fit a maximum size of `max_size`, when the file is larger than that or its data
// ends where no end marker fits before that size. Holds the
// file's own lock while it works. A missing file is left missing; with `missing` given, a file
// that cannot be found (any stat failure) sets it and is no failure. 0, or -1.
int CompactRing(const std::string& real_path, uint32_t max_size, bool* missing = nullptr);

}  // namespace orbo::sdk::eventlog
