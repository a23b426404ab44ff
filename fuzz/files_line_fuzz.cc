// Fuzz target: the line operations on any file content, key, new line and flags.
// Input: a flags byte, an operation byte, a buffer-size byte, a key line, a new-line line,
// then the file content.
// Each rewrite is checked against a plain model of its rules built from OBLIBFileLineMatch:
// the file must end up exactly as the model says (byte-identical when nothing matches).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "oblib_error.h"
#include "oblib_file_line.h"
#include "oblib_unicode.h"

using orbo::fuzz::CString;
using orbo::fuzz::TakeField;

namespace {

std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        size_t end = nl == std::string::npos ? content.size() : nl + 1;
        lines.push_back(content.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
}

// Number (from 1) of the matching line, first or last; 0 when none.
size_t Target(const std::vector<std::string>& lines, const std::string& key, int flags) {
    size_t found = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (OBLIBFileLineMatch(lines[i].c_str(), key.c_str(), flags) != 1) continue;
        found = i + 1;
        if ((flags & OP_FIND_LAST) == 0) break;
    }
    return found;
}

// Appends a line, giving a last line without its line end one first.
void AppendLine(std::vector<std::string>* lines, const std::string& line) {
    if (!lines->empty() && lines->back().back() != '\n') lines->back() += "\n";
    lines->push_back(line + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orbo::fuzz::ScratchFile file;
    if (size < 3) return 0;
    const int flags = (data[0] & 0x07) | ((data[0] & 0x08) ? OP_ADD_AFTER : 0) |
                      ((data[0] & 0x10) ? OP_IGNORE_CASE : 0);
    const int op = data[1] % 5;
    const int buf_size = 1 + data[2];
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string key = CString(TakeField(&rest));
    const std::string new_line = CString(TakeField(&rest));
    const std::string content(rest);
    // The model reads lines as C strings; a zero byte inside a line is left to the no-crash
    // checks.
    const bool modelled = content.find('\0') == std::string::npos;
    const std::vector<std::string> lines = Lines(content);
    file.Write(content);
    // With OP_IGNORE_CASE a key that is not UTF-8 cannot be upper-cased: every operation that
    // matches fails and changes nothing.
    if ((flags & OP_IGNORE_CASE) != 0 && op != 4 && !key.empty() &&
        OBLIBUnicodeUTF8StrUpper(key.c_str(), nullptr, 0) < 0) {
        char buf[8];
        const int r = op == 0   ? OBLIBFileGetLine(file.path(), key.c_str(), buf, sizeof buf, flags)
                      : op == 3 ? OBLIBFileAddLine(file.path(), key.c_str(), "x", flags)
                                : OBLIBFileSetLine(file.path(), key.c_str(), nullptr, flags);
        FUZZ_CHECK(r == -1 && OBLIBLastErrorGet() == ERR_SYSTEM_FAILED);
        FUZZ_CHECK(file.Read() == content);
        return 0;
    }

    switch (op) {
        case 0: {  // get: into a buffer of exactly buf_size bytes
            char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(buf_size)));
            const int r = OBLIBFileGetLine(file.path(), key.c_str(), buf, buf_size, flags);
            const int code = OBLIBLastErrorGet();  // before the model's own matching records
            FUZZ_CHECK(r >= -1);
            if (modelled) {
                const size_t t = Target(lines, key, flags);
                if (t == 0) {
                    FUZZ_CHECK(r == 0);
                } else {
                    std::string want = lines[t - 1];
                    if (!want.empty() && want.back() == '\n') want.pop_back();
                    if (want.size() + 1 > static_cast<size_t>(buf_size)) {
                        FUZZ_CHECK(r == -1 && code == ERR_BUFFER_TOO_SMALL);
                    } else {
                        FUZZ_CHECK(r == static_cast<int>(want.size()) + 1);
                        FUZZ_CHECK(std::memcmp(buf, want.c_str(), want.size() + 1) == 0);
                    }
                }
            }
            std::free(buf);
            FUZZ_CHECK(file.Read() == content);
            break;
        }
        case 1:
        case 2: {  // set (op 1) or delete (op 2)
            const char* line = op == 1 ? new_line.c_str() : nullptr;
            const int r = OBLIBFileSetLine(file.path(), key.c_str(), line, flags);
            if (!modelled) break;
            const size_t t = Target(lines, key, flags);
            if (t == 0) {
                FUZZ_CHECK(r == 0 && file.Read() == content);
            } else {
                FUZZ_CHECK(r == 1);
                std::vector<std::string> want = lines;
                if (line != nullptr) {
                    want[t - 1] = new_line + "\n";
                } else {
                    want.erase(want.begin() + static_cast<long>(t - 1));
                }
                FUZZ_CHECK(file.Read() == Join(want));
            }
            break;
        }
        case 3: {  // add, with the key or without it (when the key is empty)
            const char* k = key.empty() ? nullptr : key.c_str();
            const int r = OBLIBFileAddLine(file.path(), k, new_line.c_str(), flags);
            if (!modelled) break;
            std::vector<std::string> want = lines;
            size_t point = 1;
            if (k == nullptr && (flags & OP_ADD_AFTER) != 0) {
                point = lines.size() + 1;
            } else if (k != nullptr) {
                const size_t t = Target(lines, key, flags);
                if (t == 0) {
                    FUZZ_CHECK(r == 0 && file.Read() == content);
                    break;
                }
                point = (flags & OP_ADD_AFTER) != 0 ? t + 1 : t;
            }
            FUZZ_CHECK(r == 1);
            if (point > want.size()) {
                AppendLine(&want, new_line);
            } else {
                want.insert(want.begin() + static_cast<long>(point - 1), new_line + "\n");
            }
            FUZZ_CHECK(file.Read() == Join(want));
            break;
        }
        default: {  // replace every occurrence of the key by the new line's text
            const int r = OBLIBFileReplaceSubStr(file.path(), key.c_str(), new_line.c_str());
            if (key.empty()) {
                FUZZ_CHECK(r == -1 && file.Read() == content);
                break;
            }
            int count = 0;
            std::string want;
            for (const std::string& l : lines) {
                size_t pos = 0;
                size_t at;
                while ((at = l.find(key, pos)) != std::string::npos) {
                    want += l.substr(pos, at - pos) + new_line;
                    pos = at + key.size();
                    ++count;
                }
                want += l.substr(pos);
            }
            FUZZ_CHECK(r == count);
            FUZZ_CHECK(file.Read() == (count == 0 ? content : want));
            break;
        }
    }
    return 0;
}
