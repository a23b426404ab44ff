// Internal: creating files and re-reading sources for the line operations.
#include "files/line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "oblib_error.h"
#include "oblib_file_line.h"

namespace orbo::sdk {

UniqueFile OpenTextFile(const char* file, const char* mode) {
    UniqueFile f(std::fopen(RealPath(file).c_str(), mode));
    struct stat st {};
    if (!f || fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) {
        OBLIB_SET_ERROR(ERR_OPEN_FAILED);
        return UniqueFile();
    }
    return f;
}

int ReadTextFile(const char* file, std::string* text) {
    text->clear();
    UniqueFd fd(open(RealPath(file).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        OBLIB_SET_ERROR(ERR_OPEN_FAILED);
        return -1;
    }
    // Room for one byte more than the status says, so that the read of the whole file and the
    // read that finds its end need no second buffer; a file that grew meanwhile (or tells no
    // size) is read on until the end.
    const size_t size = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    text->resize(size < 4095 ? 4096 : size + 1);
    size_t used = 0;
    for (;;) {
        if (used == text->size()) text->resize(used * 2);
        const ssize_t n = read(fd.get(), text->data() + used, text->size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            text->clear();
            return 1;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    text->resize(used);
    return 0;
}

int CreateFileWith(const std::string& real_path, std::string_view content) {
    FileRewrite rw(real_path);
    int code = rw.CreateTempForNewFile();
    if (code == 0) code = rw.Write(content.data(), content.size());
    if (code == 0) code = rw.Commit();
    return code;
}

int RewindSource(FILE* f) {
    std::clearerr(f);
    return std::fseek(f, 0, SEEK_SET) == 0 ? 0 : ERR_IO_FAILED;
}

int GetWholeLine(const char* file, const char* key, int flags, std::string* out) {
    std::string buf(128, '\0');
    for (;;) {
        const int n = OBLIBFileGetLine(file, key, buf.data(), static_cast<int>(buf.size()), flags);
        if (n > 0) {
            buf.resize(static_cast<size_t>(n - 1));
            *out = std::move(buf);
            return 1;
        }
        if (n == 0) return 0;
        // Too small: a line longer than the buffer is read again into a larger one.
        if (OBLIBLastErrorGet() != ERR_BUFFER_TOO_SMALL || buf.size() > (1u << 29)) return -1;
        buf.assign(buf.size() * 2, '\0');
    }
}

}  // namespace orbo::sdk
