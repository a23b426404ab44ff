// OBLIBFileAddLine: inserts a line into a file (first, last, or before/after a matching line).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/file_rewrite.h"
#include "files/line_file.h"
#include "files/line_match.h"
#include "oblib_file_line.h"

using namespace orbo::sdk;

namespace {

// Appends `text` to the file in place and syncs it. A last line without its line end keeps
// its text: the new line starts on a line of its own. 0 or the code; *missing is set when the
// file does not exist.
int AppendInPlace(const std::string& path, const std::string& text, bool* missing) {
    *missing = false;
    UniqueFd fd(open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd.valid()) {
        *missing = errno == ENOENT;
        return ERR_OPEN_FAILED;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return ERR_STAT_FAILED;
    if (S_ISDIR(st.st_mode)) return ERR_OPEN_FAILED;
    std::string out;
    if (st.st_size > 0) {
        char last = '\n';
        if (pread(fd.get(), &last, 1, st.st_size - 1) != 1) return ERR_IO_FAILED;
        if (last != '\n') out.push_back('\n');
    }
    out.append(text);
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = write(fd.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ERR_WRITE_FAILED;
        done += static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0) return ERR_WRITE_FAILED;
    if (::close(fd.release()) != 0) return ERR_WRITE_FAILED;
    return 0;
}

int AddLine(const char* szFile, const char* szKey, const char* szLine, int flags) {
    const std::string path = RealPath(szFile);
    const std::string new_line = std::string(szLine) + "\n";

    if (szKey == nullptr && (flags & OP_ADD_AFTER) != 0) {
        bool missing = false;
        int code = AppendInPlace(path, new_line, &missing);
        if (missing) code = CreateFileWith(path, new_line);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 1;
    }

    FileRewrite rw(path);
    int code = rw.OpenSource();
    if (code == ERR_OPEN_FAILED && rw.source_errno() == ENOENT) {
        if ((code = CreateFileWith(path, new_line)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 1;
    }
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }

    // The number of the line before which the new line goes (lines count from 1).
    size_t point = 1;
    const char* line;
    size_t len;
    if (szKey != nullptr) {
        LineMatcher matcher;
        if ((code = matcher.Init(szKey, flags)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        size_t found = 0;
        if ((code = matcher.FindLine(rw.source(), &found)) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        if (found == 0) {
            OBLIB_SET_ERROR(ERR_KEY_NOT_FOUND);
            return 0;
        }
        point = (flags & OP_ADD_AFTER) != 0 ? found + 1 : found;
        if ((code = RewindSource(rw.source())) != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
    }

    if ((code = rw.CreateTemp()) != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    LineReader lines(rw.source());
    size_t number = 0;
    bool inserted = false;
    while (code == 0 && lines.Next(&line, &len)) {
        if (++number == point) {
            code = rw.Write(new_line);
            inserted = true;
        }
        if (code == 0) code = rw.Write(line, len);
    }
    if (code == 0 && lines.error()) code = ERR_IO_FAILED;
    if (code == 0 && !inserted) {
        // After the last line: a last line without its line end keeps its text.
        code = rw.StartLine();
        if (code == 0) code = rw.Write(new_line);
    }
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int OBLIBFileAddLine(const char* szFile, const char* szKey, const char* szLine,
                                int flags) {
    return Guarded(-1, [&]() -> int {
        if (szFile == nullptr || szLine == nullptr || flags < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return AddLine(szFile, szKey, szLine, flags);
    });
}
