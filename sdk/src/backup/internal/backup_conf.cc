// Internal: the backup-set files - reading every set, building a record from a set's keys, and
// writing one set.
#include "backup/internal/backup_conf.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/file_rewrite.h"
#include "files/section_syntax.h"
#include "oblib_file_line.h"
#include "orbo/platform.h"
#include "orbo_backup.h"
#include "text/kv_line.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace orbo::sdk {
namespace {

// Each key line is indented with a tab and its value quoted, e.g. a tab then ssh="1"; the reader
// strips the blanks and quotes again with TrimSpaceAndQuotes.
constexpr const char kLineFormat[] = "\t%s=\"%s\"\n";
// New set files hold server passwords: readable by their owner only.
constexpr mode_t kNewFileMode = 0600;
// The size passed to OBLIBSzHashAlloc for the hash that collects one set's keys.
constexpr int kHashSize = 1024;

// The value each network integer takes when its key is missing or not a whole number:
// last_bkp_status -1, server_type 1, and 0 for the flags.
constexpr BkpIntField kNetInts[] = {
    {"last_bkp_status", offsetof(ORBONetBkpConf, lastBkpStatus), -1},
    {"ssh", offsetof(ORBONetBkpConf, fSsh), 0},
    {"blockbkp", offsetof(ORBONetBkpConf, fBlockBkp), 0},
    {"incrbkp", offsetof(ORBONetBkpConf, fIncrBkp), 0},
    {"server_type", offsetof(ORBONetBkpConf, serverType), 1},
};
// Each network text is a char* into the record's own block, and is empty when its key is missing.
constexpr BkpTextField kNetTexts[] = {
    {"bkp_server", offsetof(ORBONetBkpConf, szServer)},
    {"bkp_ip", offsetof(ORBONetBkpConf, szIp)},
    {"bkp_auth_user", offsetof(ORBONetBkpConf, szAuthUser)},
    {"server_pass", offsetof(ORBONetBkpConf, szServerPass)},
    {"last_bkp_time", offsetof(ORBONetBkpConf, szLastBkpTime)},
    {"bkp_module", offsetof(ORBONetBkpConf, szModule)},
    {"server_pass2", offsetof(ORBONetBkpConf, szServerPass2)},
    {"bkp_shares", offsetof(ORBONetBkpConf, szShares)},
    {"bkp_apps", offsetof(ORBONetBkpConf, szApps)},
};
// Every network key, in the order BkpConfSetOne puts it into the hash. A key left out here is
// never written, because only these keys are taken from the record.
constexpr const char* kNetOrder[] = {
    "bkp_server", "bkp_ip",  "bkp_auth_user",   "server_pass", "last_bkp_time",
    "bkp_module", "server_pass2", "bkp_shares", "bkp_apps",    "last_bkp_status",
    "ssh",        "server_type",  "blockbkp",   "incrbkp"};

// dest_type is read and written as a word from kDestWords. A missing key gives
// ORBO_BKP_DEST_MISSING, and a word that is not in the table gives ORBO_BKP_DEST_UNKNOWN.
constexpr BkpIntField kLocalInts[] = {
    {"dest_type", offsetof(ORBOLocalBkpConf, destType), ORBO_BKP_DEST_MISSING, true},
    {"incrbkp", offsetof(ORBOLocalBkpConf, fIncrBkp), 0},
};
constexpr BkpTextField kLocalTexts[] = {
    {"dest_id", offsetof(ORBOLocalBkpConf, szDestId)},
    {"dest_share", offsetof(ORBOLocalBkpConf, szDestShare)},
    {"bkp_shares", offsetof(ORBOLocalBkpConf, szShares)},
    {"bkp_apps", offsetof(ORBOLocalBkpConf, szApps)},
    {"last_bkp_time", offsetof(ORBOLocalBkpConf, szLastBkpTime)},
    {"last_bkp_result", offsetof(ORBOLocalBkpConf, szLastBkpResult)},
};
// Every local key, in the order BkpConfSetOne writes it.
constexpr const char* kLocalOrder[] = {"dest_type",     "dest_share",      "bkp_shares", "bkp_apps",
                                       "last_bkp_time", "last_bkp_result", "dest_id",    "incrbkp"};

// Destination types by number.
constexpr const char* kDestWords[] = {"internal", "usb", "esata", "usbbkp", "esatabkp"};

// Ties a network set's field tables to its file, record size and set-name offset; BkpKindOf hands
// out this object and the local one below.
const BkpKind kNet{BACKUP_TYPE_NETBKP,     "/etc/orbonetbkp.conf", "ORBONetBkpConfAlloc",
                   sizeof(ORBONetBkpConf), offsetof(ORBONetBkpConf, szSetName),
                   kNetInts,               kNetTexts,              kNetOrder};
const BkpKind kLocal{BACKUP_TYPE_LOCALBKP,    "/etc/orbolocalbkp.conf", "ORBOLocalBkpConfAlloc",
                     sizeof(ORBOLocalBkpConf), offsetof(ORBOLocalBkpConf, szSetName),
                     kLocalInts,               kLocalTexts,              kLocalOrder};

// Owns a hash whose address growing operations may change.
struct HashHolder {
    // Null when the allocation fails, and callers check p before they use it. Growing calls take
    // &p, so the destructor frees whichever hash p points to last.
    OBLIBSzHash* p = OBLIBSzHashAlloc(kHashSize);
    ~HashHolder() { OBLIBSzHashFree(p); }
};

// Reads the char* stored at a field's byte offset. The const overload serves readers, and the
// other lets BkpConfAlloc point a field at its string.
char* const& TextAt(const void* record, size_t offset) {
    return *reinterpret_cast<char* const*>(static_cast<const char*>(record) + offset);
}
char*& TextAt(void* record, size_t offset) {
    return *reinterpret_cast<char**>(static_cast<char*>(record) + offset);
}
// memcpy reads the int at any byte offset without casting the record's bytes to int*.
int IntAt(const void* record, size_t offset) {
    int v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}
void SetIntAt(void* record, size_t offset, int v) {
    std::memcpy(static_cast<char*>(record) + offset, &v, sizeof v);
}

// A set name that a header can carry and a reader finds again.
bool IsSetName(const char* name) {
    if (name == nullptr) return false;
    const size_t len = std::strlen(name);
    // Rejects empty and overlong names and any name holding CR or LF, which would split the header
    // line; e.g. "a\nb" fails.
    return len > 0 && len <= ORBO_BKP_SET_NAME_MAX && std::strpbrk(name, "\r\n") == nullptr;
}

// The number a value stands for; the field's missing-key value when it is not one (so that a
// status stored as "-" by older firmware reads as the unknown -1, not as success).
int ReadInt(const BkpIntField& f, const char* value) {
    // A missing key gives the field's missing value.
    if (value == nullptr) return f.missing;
    if (f.dest_type) {
        // A destination word maps to its index in the table: "usb" reads as 1, "esatabkp" as 4.
        for (int i = 0; i < static_cast<int>(std::size(kDestWords)); ++i) {
            if (std::strcmp(value, kDestWords[i]) == 0) return i;
        }
        // An unknown word is kept apart from a missing key.
        return ORBO_BKP_DEST_UNKNOWN;
    }
    const std::string_view s(value);
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number: "12" gives 12, while "12x", "" or an out-of-range number
    // give f.missing.
    return ec == std::errc() && end == s.data() + s.size() ? v : f.missing;
}

std::string WriteInt(const BkpIntField& f, int v) {
    if (!f.dest_type) return std::to_string(v);
    // A destination number outside 0..4 is written as an empty value, which matches no word when
    // ReadInt reads it.
    return v >= 0 && v < static_cast<int>(std::size(kDestWords)) ? kDestWords[v] : "";
}

// The text a record's field is written as.
std::string FieldText(const BkpKind& kind, const void* record, std::string_view key) {
    // The key is looked up in the integer fields first, then in the text fields. A null text and a
    // key found in neither table are both written as "".
    for (const BkpIntField& f : kind.ints) {
        if (key == f.key) return WriteInt(f, IntAt(record, f.offset));
    }
    for (const BkpTextField& f : kind.texts) {
        if (key == f.key) {
            const char* v = TextAt(record, f.offset);
            return v != nullptr ? v : "";
        }
    }
    return "";
}

// The name of a header line "[name]" (blanks after "]" allowed); false when it has none.
bool ParseHeader(std::string_view line, std::string* name) {
    // Trailing blanks are skipped to reach the closing bracket, and line[0] is taken as the '['
    // without a check. E.g. "[daily]  " gives last 6 and the name "daily", while "[]" has last 1
    // and is rejected.
    const size_t last = line.find_last_not_of(" \t\n\v\f\r");
    if (last == std::string_view::npos || last < 2 || line[last] != ']') return false;
    const std::string_view n = line.substr(1, last - 1);
    // A name that could not be written back as one header line is not a name.
    if (n.size() > ORBO_BKP_SET_NAME_MAX || n.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        return false;
    }
    name->assign(n);
    return true;
}

// Whether the file at real path `path` has a section `name`. 0 or the code.
int HasSection(const std::string& path, std::string_view name, bool* found) {
    *found = false;
    UniqueFile f(std::fopen(path.c_str(), "re"));
    // *found stays false when the file cannot be opened.
    if (!f) return ERR_OPEN_FAILED;
    LineReader lines(f.get());
    const char* line;
    size_t len;
    while (!*found && lines.Next(&line, &len)) *found = HeaderNames(std::string_view(line, len), name);
    return lines.error() ? ERR_IO_FAILED : 0;
}

// Appends the set through a rewrite (a failure never leaves half a set), creating the file when
// it is missing. 0, or -1 recorded.
int AppendSet(const BkpKind& kind, const std::string& path, bool exists, const char* name,
              const OBLIBSzHash* hash) {
    // Copying and the name check share one pass: every existing line goes into the temporary file,
    // and the new section is added after the last one.
    FileRewrite rw(path);
    int code = exists ? rw.OpenSource() : 0;
    // A missing file gets a new temporary file created with kNewFileMode; there is no source to
    // copy.
    if (code == 0) code = exists ? rw.CreateTemp() : rw.CreateTempForNewFile(kNewFileMode);
    if (code != 0) {
        // errno is saved before Logf can change it.
        const int err = errno;
        Logf(kLogErr, "%s:%d Failed to open file [%s], errno=[%d/%s]", __FILE_NAME__, __LINE__,
             kind.file, err, std::strerror(err));
        OBLIB_SET_ERROR(code);
        return -1;
    }
    bool taken = false;
    if (exists) {
        LineReader lines(rw.source());
        const char* line;
        size_t len;
        while (code == 0 && lines.Next(&line, &len)) {
            // Copying goes on after a match; the clash is acted on only after the copy ends, and
            // before anything is committed.
            taken = taken || HeaderNames(std::string_view(line, len), name);
            code = rw.Write(line, len);
        }
        if (code == 0 && lines.error()) code = ERR_IO_FAILED;
    }
    if (code == 0 && taken) code = ERR_BAD_PARAMETERS;  // a new set may not take a set's name
    if (code == 0) code = rw.StartLine();
    if (code == 0) code = WriteSection(rw.temp(), name, hash, kLineFormat);
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        Logf(kLogErr, "%s:%d ErrOBLIBFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]",
             __FILE_NAME__, __LINE__, kind.file, name, static_cast<unsigned>(code));
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 0;
}

}  // namespace

const BkpKind& NetBkpKind() { return kNet; }
const BkpKind& LocalBkpKind() { return kLocal; }

// Any other type gives null, which callers such as ORBOBackupConfGetAll turn into
// ERR_BAD_PARAMETERS.
const BkpKind* BkpKindOf(int type) {
    if (type == BACKUP_TYPE_NETBKP) return &kNet;
    if (type == BACKUP_TYPE_LOCALBKP) return &kLocal;
    return nullptr;
}

void* BkpConfAlloc(const BkpKind& kind, const char* name, const OBLIBSzHash* hash) {
    // Rejects a null, empty or overlong name before anything is allocated.
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > ORBO_BKP_SET_NAME_MAX) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // A null hash builds a record with every text empty and every integer at its missing value.
    auto value = [&](const char* key) -> const char* {
        return hash != nullptr ? SzOBLIBSzHashGetValue(hash, key) : nullptr;
    };
    // One block: the record, then its strings.
    size_t size = kind.record_size + std::strlen(name) + 1;
    // Each text adds its length plus one byte for its terminator, even when its key is missing.
    // E.g. the name "daily" with nine empty network texts needs record_size + 6 + 9 bytes.
    for (const BkpTextField& f : kind.texts) {
        const char* v = value(f.key);
        size += (v != nullptr ? std::strlen(v) : 0) + 1;
    }
    // calloc zeroes the block, so any pointer field that is not in the tables stays null.
    void* record = std::calloc(1, size);
    if (record == nullptr) {
        OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char* strings = static_cast<char*>(record) + kind.record_size;
    // Copies one string to the next free place after the record and points the field at it, so
    // freeing the record frees all of its strings.
    auto put = [&](size_t offset, const char* v) {
        const size_t len = v != nullptr ? std::strlen(v) : 0;
        if (len > 0) std::memcpy(strings, v, len);
        strings[len] = '\0';
        TextAt(record, offset) = strings;
        strings += len + 1;
    };
    put(kind.name_offset, name);
    for (const BkpTextField& f : kind.texts) put(f.offset, value(f.key));
    // Integers arrive from the hash as text and are converted by ReadInt.
    for (const BkpIntField& f : kind.ints) SetIntAt(record, f.offset, ReadInt(f, value(f.key)));
    return record;
}

int BkpConfSetOne(const BkpKind& kind, const char* old_name, const void* record) {
    // The name must pass IsSetName, so the header written back can be found again by the reader.
    if (record == nullptr || !IsSetName(TextAt(record, kind.name_offset))) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char* name = TextAt(record, kind.name_offset);
    HashHolder hash;
    if (hash.p == nullptr) return -1;  // recorded 0x0200
    const std::string path = RealPath(kind.file);
    struct stat st {};
    // A missing file is not an error: the set is then added as the first section of a new file.
    bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        const int err = errno;
        Logf(kLogErr, "%s:%d Failed to stat file [%s], errno=[%d/%s]", __FILE_NAME__, __LINE__,
             kind.file, err, std::strerror(err));
        OBLIB_SET_ERROR(ERR_STAT_FAILED);
        return -1;
    }
    // The old name is looked up only when the file exists and the old name is not empty; otherwise
    // the set is added as new.
    const bool replace = exists && old_name != nullptr && old_name[0] != '\0';
    // The old section's keys are loaded into the hash first, so keys that have no field in the
    // record are written back unchanged. The record's fields then overwrite the rest.
    if (replace && OBLIBFileGetSection(kind.file, old_name, &hash.p) < 0) return -1;
    for (const char* key : kind.written_order) {
        if (OBLIBSzHashSetValue(&hash.p, key, FieldText(kind, record, key).c_str()) < 0) return -1;
    }
    // Checks that the name and every value can be written in kLineFormat before the file is
    // touched.
    if (int code = CheckSectionWrite(name, hash.p, kLineFormat); code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    if (replace) {
        // A set given another name may not take the name of a second set.
        if (std::strcmp(old_name, name) != 0) {
            bool taken = false;
            // A failed check and a clash both stop before the file changes.
            if (int code = HasSection(path, name, &taken); code != 0 || taken) {
                OBLIB_SET_ERROR(code != 0 ? code : ERR_BAD_PARAMETERS);
                return -1;
            }
        }
        const int rc = ErrOBLIBFileSetSection(kind.file, old_name, name, hash.p, kLineFormat);
        // 1 means a section with the old name was found and replaced.
        if (rc == 1) return 0;
        if (rc < 0) {
            Logf(kLogErr,
                 "%s:%d ErrOBLIBFileSetSection() failed!! szFile=[%s], old_section=[%s], "
                 "new_section=[%s], errno=[0x%04X]",
                 __FILE_NAME__, __LINE__, kind.file, old_name, name,
                 static_cast<unsigned>(OBLIBLastErrorGet()));
            return -1;
        }
        // No set of the old name: the set is added.
    }
    // Also reached with a null or empty old name, or when the file is missing.
    return AppendSet(kind, path, exists, name, hash.p);
}

int BkpConfGetAll(const BkpKind& kind, void** list) {
    *list = nullptr;
    // A missing file gives an empty list and 0, not an error.
    UniqueFile f(std::fopen(RealPath(kind.file).c_str(), "re"));
    if (!f) {
        const int err = errno;
        if (err == ENOENT) return 0;
        Logf(kLogErr, "%s:%d Failed to open file [%s], errno=[%d/%s]", __FILE_NAME__, __LINE__,
             kind.file, err, std::strerror(err));
        OBLIB_SET_ERROR(ERR_OPEN_FAILED);
        return -1;
    }
    HashHolder hash;
    if (hash.p == nullptr) {
        Logf(kLogErr, "%s:%d out of memory!!", __FILE_NAME__, __LINE__);
        return -1;
    }
    std::vector<void*> records;
    // Frees every collected record on any early return. keep is set only after the records have
    // been handed to the caller's array.
    struct Owner {
        std::vector<void*>* r;
        bool keep = false;
        ~Owner() {
            if (!keep) for (void* p : *r) std::free(p);
        }
    } owner{&records};

    std::string set_name;
    bool collecting = false;
    // Builds the record of the set being collected.
    auto close_set = [&]() -> bool {
        // Nothing is built before the first valid header, or for a header that failed to parse.
        if (!collecting) return true;
        records.reserve(records.size() + 1);  // the push below cannot fail and leak the record
        // The record copies every string it needs out of the hash, so the hash can be cleared for
        // the next set.
        void* record = BkpConfAlloc(kind, set_name.c_str(), hash.p);
        if (record == nullptr) {
            Logf(kLogErr, "%s:%d %s() failed!! szCurSetName=[%s], idx=[%d], errno=[0x%04X]",
                 __FILE_NAME__, __LINE__, kind.log_name, set_name.c_str(),
                 static_cast<int>(records.size()), static_cast<unsigned>(OBLIBLastErrorGet()));
            return false;
        }
        records.push_back(record);
        return true;
    };

    LineReader lines(f.get());
    const char* line;
    size_t len;
    int line_no = 0;
    while (lines.Next(&line, &len)) {
        ++line_no;
        const std::string_view text(line, len);
        if (StartsSection(text)) {
            if (!close_set()) return -1;
            // A header that does not parse is logged, and the lines under it are skipped until the
            // next header.
            collecting = ParseHeader(text, &set_name);
            if (!collecting) {
                Logf(kLogErr, "%s:%d Failed to parse section name[line %d], errno=[0x%04X]",
                     __FILE_NAME__, __LINE__, line_no, static_cast<unsigned>(ERR_BAD_PARAMETERS));
            }
            // Clearing the hash here keeps one set's keys from leaking into the next set.
            OBLIBSzHashClear(hash.p);
            continue;
        }
        // Lines before the first header, and lines under a bad header, are ignored.
        if (!collecting) continue;
        const std::string_view trimmed = TrimSpaceAndQuotes(text);
        // Blank lines trim to empty and are skipped.
        if (trimmed.empty()) continue;
        const size_t eq = trimmed.find('=');
        // A line with no '=' or with an empty key is logged by its number and skipped. E.g.
        // ssh="1" gives the key ssh and the value 1.
        const std::string key(eq == std::string_view::npos ? std::string_view()
                                                           : TrimSpaceAndQuotes(trimmed.substr(0, eq)));
        if (key.empty()) {
            // The line's text is not logged: it may be part of a password.
            Logf(kLogErr, "%s:%d OBLIBStrSepPair [line %d] failed!! errno=[0x%04X]", __FILE_NAME__,
                 __LINE__, line_no, static_cast<unsigned>(ERR_BAD_PARAMETERS));
            continue;
        }
        const std::string value(TrimSpaceAndQuotes(trimmed.substr(eq + 1)));
        // A hash failure aborts the whole read, and Owner frees the records built so far.
        if (OBLIBSzHashSetValue(&hash.p, key.c_str(), value.c_str()) < 0) {
            Logf(kLogErr, "%s:%d OBLIBSzHashSetValue() failed. errno=[0x%04X]", __FILE_NAME__,
                 __LINE__, static_cast<unsigned>(OBLIBLastErrorGet()));
            return -1;
        }
    }
    // A read error discards every record, including complete ones.
    if (lines.error()) {
        OBLIB_SET_ERROR(ERR_IO_FAILED);
        return -1;
    }
    // The last set has no header after it, so it is closed here.
    if (!close_set()) return -1;
    // When no set was valid, *list stays null and 0 is returned, the same as for a missing file.
    if (records.empty()) return 0;
    // The extra slot stays null from calloc and marks the end of the list for BkpConfFree.
    void** array = static_cast<void**>(std::calloc(records.size() + 1, sizeof(void*)));
    if (array == nullptr) {
        Logf(kLogErr, "%s:%d out of memory!!", __FILE_NAME__, __LINE__);
        OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::memcpy(array, records.data(), records.size() * sizeof(void*));
    // Ownership passes to the caller, who frees the list with BkpConfFree.
    owner.keep = true;
    *list = array;
    return static_cast<int>(records.size());
}

void BkpConfFree(void** list) {
    if (list == nullptr) return;
    // Stops at the null slot that BkpConfGetAll puts after the last record. Each record is one
    // block, so one free releases its strings too.
    for (void** p = list; *p != nullptr; ++p) std::free(*p);
    std::free(list);
}

}  // namespace orbo::sdk
