// Internal: rewriting the FTP chroot list.
#include "users/internal/ftp_chroot.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "oblib_unicode.h"
#include "orbo/platform.h"
#include "orbo_user.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace orbo::sdk {
namespace {

// The mode of a list the rewrite has to create: readable by the FTP service.
constexpr mode_t kNewListMode = 0644;

// Membership ignores case through OBLIBUnicodeUTF8StrCaseCmp. A comparison error returns -2, which
// counts as not listed.
bool Listed(const std::vector<std::string>& names, std::string_view name) {
    // The view is copied so the C call gets a NUL-terminated string.
    const std::string n(name);
    for (const std::string& listed : names) {
        if (OBLIBUnicodeUTF8StrCaseCmp(listed.c_str(), n.c_str()) == 0) return true;
    }
    return false;
}

// The name of a line: its text less the line end; empty for a line that is passed over.
std::string_view LineName(const char* line, size_t len) {
    std::string_view s(line, len);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    // Only a '#' in the very first column marks a comment, so " #x" counts as a name.
    if (!s.empty() && s.front() == '#') return {};
    return s;
}

}  // namespace

// Refuses the whole list if any name is null, empty, starts with '#' or holds a line break, since
// the file could not hold such a name as a line the reader returns. A null list is refused too.
int ChangeChrootList(const OBLIBSzList* list, bool add, const char* op) {
    std::vector<std::string> names;
    for (int i = 0; list != nullptr && i < list->nItem; ++i) {
        const char* name = SzOBLIBSzListGet(list, i);
        if (name == nullptr || name[0] == '\0' || name[0] == '#' ||
            std::strpbrk(name, "\r\n") != nullptr) {
            break;
        }
        names.emplace_back(name);
    }
    // The loop stops at the first bad name, so a short names vector means a refusal. For example,
    // three items with an empty second one give one name, and the call fails.
    if (list == nullptr || names.size() != static_cast<size_t>(list->nItem)) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return add ? RewriteChrootList({}, names, op) : RewriteChrootList(names, {}, op);
}

// Copies the list through a temporary file, dropping names in remove and appending names in add
// that are not yet listed. A missing list is created only when there is something to add.
int RewriteChrootList(const std::vector<std::string>& remove, const std::vector<std::string>& add,
                      const char* op) {
    FileRewrite rw(RealPath(ORBO_FTP_CHROOT_FILE));
    int code = rw.OpenSource();
    std::vector<std::string> to_add;
    bool removed = false;
    // Duplicates within add are dropped ignoring case, keeping the first spelling: {"bob", "BOB"}
    // adds "bob" once.
    for (const std::string& n : add) {
        if (!Listed(to_add, n)) to_add.push_back(n);
    }
    if (code != 0) {
        if (rw.source_errno() != ENOENT) {
            Logf(kLogErr, "%s(%d) fopen failed!! err=[%s]\n", op, __LINE__,
                 std::strerror(rw.source_errno()));
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // A missing list has nothing to remove, so no file is made.
        if (to_add.empty()) return 0;
        code = rw.CreateTempForNewFile(kNewListMode);
    } else {
        code = rw.CreateTemp();
        LineReader lines(rw.source());
        const char* line;
        size_t len;
        while (code == 0 && lines.Next(&line, &len)) {
            const std::string_view name = LineName(line, len);
            if (name.empty()) continue;
            if (Listed(remove, name)) {
                removed = true;
                continue;
            }
            // A name that stays listed is not added again.
            for (size_t i = to_add.size(); i-- > 0;) {
                const std::string n(name);
                if (OBLIBUnicodeUTF8StrCaseCmp(to_add[i].c_str(), n.c_str()) == 0) {
                    to_add.erase(to_add.begin() + static_cast<long>(i));
                }
            }
            // Kept names are written with a plain "\n". Comment and blank lines are not copied, so
            // any rewrite drops them.
            code = rw.Write(std::string(name) + "\n");
        }
        if (code == 0 && lines.error()) code = ERR_IO_FAILED;
    }
    // New names go at the end, in the order first given.
    for (size_t i = 0; code == 0 && i < to_add.size(); ++i) code = rw.Write(to_add[i] + "\n");
    // A list that would come out the same is left as it is.
    if (code == 0 && !removed && to_add.empty()) {
        // Comment lines therefore survive until a call actually changes a name.
        rw.Abandon();
        return 0;
    }
    // The new list replaces the old one only after every write has succeeded.
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 0;
}

}  // namespace orbo::sdk
