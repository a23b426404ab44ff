// Internal: line matching for the line operations.
#include "files/line_match.h"

#include "base/unique_fd.h"
#include "oblib_error.h"
#include "oblib_file_line.h"
#include "text/unicode_text.h"

namespace orbo::sdk {

// With OP_IGNORE_CASE the key is stored upper-cased once, so Match only has to upper-case each
// line before comparing; otherwise the key is kept byte for byte.
int LineMatcher::Init(std::string_view key, int flags) {
    flags_ = flags;
    if ((flags & OP_IGNORE_CASE) != 0) return UpperUtf8(key, &key_);
    key_.assign(key);
    return 0;
}

bool LineMatcher::Match(std::string_view line, int* code) const {
    *code = 0;
    line = WithoutLineEnd(line);
    // Comment lines are rejected before any case folding or key test, so they fail even against an
    // empty key, which would otherwise match every line.
    if (!line.empty() && (line[0] == '#' || line[0] == ';')) return false;
    if ((flags_ & OP_IGNORE_CASE) != 0) {
        if ((*code = UpperUtf8(line, &upper_)) != 0) return false;
        line = upper_;
    }
    // OP_FIND_PREFIX is tested before OP_FIND_SUFFIX, so with both flags set only the prefix
    // counts; with neither, an empty key matches at offset 0 of any line.
    if ((flags_ & OP_FIND_PREFIX) != 0) return line.starts_with(key_);
    if ((flags_ & OP_FIND_SUFFIX) != 0) return line.ends_with(key_);
    return line.find(key_) != std::string_view::npos;
}

int LineMatcher::FindLine(FILE* f, size_t* number) const {
    *number = 0;
    LineReader scan(f);
    const char* line;
    size_t len;
    size_t n = 0;
    int match_code = 0;
    while (scan.Next(&line, &len)) {
        ++n;
        if (!Match(std::string_view(line, len), &match_code)) continue;
        *number = n;
        // Without OP_FIND_LAST the scan stops at the first match; with it every later match
        // overwrites *number. match_code is not looked at, so a line that cannot be upper-cased is
        // simply skipped.
        if ((flags_ & OP_FIND_LAST) == 0) break;
    }
    // A read error gives ERR_IO_FAILED even when *number already holds a match found before it.
    return scan.error() ? ERR_IO_FAILED : 0;
}

}  // namespace orbo::sdk
