// ORBORaidDiskListGet: the members of an md array and their states, from the member
// directories "/sys/block/mdN/md/dev-*".
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "board/internal/raid_md_path.h"
#include "orbo/platform.h"
#include "orbo_raid.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::Logf;

// The first line of `path` into line[size]. False (with 0x0900 or 0x0A00 recorded) when the
// file cannot be opened or is empty.
bool ReadFirstLine(const std::string& path, char* line, int size) {
    orbo::sdk::UniqueFile f(std::fopen(path.c_str(), "re"));
    if (!f) {
        Logf(kLogDebug, "%s:%d Failed to fopen %s, errno=%m", __FILE_NAME__, __LINE__, path.c_str());
        OBLIB_SET_ERROR(ERR_OPEN_FAILED);
        return false;
    }
    if (std::fgets(line, size, f.get()) == nullptr) {
        Logf(kLogDebug, "%s:%d Failed to fgets %s, errno=%m", __FILE_NAME__, __LINE__, path.c_str());
        OBLIB_SET_ERROR(ERR_IO_FAILED);
        return false;
    }
    return true;
}

// The state of the member whose directory is `dir`. -1 on failure (recorded).
int MemberState(const std::string& dir) {
    char state[128];
    if (!ReadFirstLine(dir + "/state", state, sizeof state)) return -1;
    if (std::strstr(state, "faulty") != nullptr) return ORBO_RAID_DISK_FAULTY;
    if (std::strstr(state, "error") != nullptr) return ORBO_RAID_DISK_ERROR;
    if (std::strstr(state, "in_sync") != nullptr || std::strstr(state, "spare") == nullptr) {
        return ORBO_RAID_DISK_IN_SYNC;
    }
    char slot[64];
    if (!ReadFirstLine(dir + "/slot", slot, sizeof slot)) return -1;
    return std::strncmp(slot, "none", 4) == 0 ? ORBO_RAID_DISK_SPARE : ORBO_RAID_DISK_SPARE_SLOT;
}

// A new member for directory `dir`, or null (recorded and logged).
ORBO_RAID_DISK* MakeMember(const std::string& dir) {
    // The member's name follows "dev-" in the directory's own name.
    size_t base = dir.rfind('/');
    std::string name = dir.substr(base == std::string::npos ? 0 : base + 1);
    if (name.rfind("dev-", 0) != 0) {
        Logf(kLogDebug, "%s:%d Failed to strstr %s, errno=%m", __FILE_NAME__, __LINE__, dir.c_str());
        OBLIB_SET_ERROR(ERR_BAD_RAID_MEMBER);
        return nullptr;
    }
    name.erase(0, 4);
    int state = MemberState(dir);
    if (state < 0) {
        Logf(kLogDebug, "%s:%d Failed to get status from %s, errno=0X%X", __FILE_NAME__, __LINE__,
             dir.c_str(), OBLIBLastErrorGet());
        return nullptr;
    }
    auto* disk = static_cast<ORBO_RAID_DISK*>(std::calloc(1, sizeof(ORBO_RAID_DISK)));
    if (disk == nullptr) {
        OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::snprintf(disk->szDevPath, sizeof disk->szDevPath, "/dev/%s", name.c_str());
    disk->state = state;
    return disk;
}

}  // namespace

extern "C" int ORBORaidDiskListGet(const char* szDevPath, ORBO_RAID_DISK** ppList) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szDevPath == nullptr || ppList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        int md = 0;
        if (!orbo::sdk::ParseMdPath(szDevPath, &md, __FILE_NAME__, __LINE__)) return -1;
        std::string pattern =
            orbo::sdk::RealPath(("/sys/block/md" + std::to_string(md) + "/md/dev-*").c_str());
        glob_t found{};
        int rc = glob(pattern.c_str(), 0, nullptr, &found);
        if (rc == GLOB_NOMATCH) {
            globfree(&found);
            *ppList = nullptr;
            return 0;
        }
        if (rc != 0) {
            Logf(kLogDebug, "%s:%d failed to glob '%s', errno=%m", __FILE_NAME__, __LINE__,
                 pattern.c_str());
            globfree(&found);
            OBLIB_SET_ERROR(ERR_SYSTEM_FAILED);
            return -1;
        }
        ORBO_RAID_DISK* list = nullptr;
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            ORBO_RAID_DISK* disk = MakeMember(found.gl_pathv[i]);
            if (disk == nullptr) {
                Logf(kLogDebug, "%s:%d Failed to create disk info from %s ,errno=0X%X",
                     __FILE_NAME__, __LINE__, found.gl_pathv[i], OBLIBLastErrorGet());
                ORBORaidDiskListFree(list);
                globfree(&found);
                return -1;
            }
            disk->pNext = list;  // pushed at the front: the list ends up in reverse order
            list = disk;
        }
        globfree(&found);
        *ppList = list;
        return 0;
    });
}
