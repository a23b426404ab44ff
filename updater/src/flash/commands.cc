// The shell command lines of the flash engine.
#include "flash/commands.h"

#include <string_view>

#include "execute.h"
#include "orbo/sysroot.h"

namespace {

// A value as one double-quoted word: "value" with \ " $ and ` escaped.
std::string InQuotes(std::string_view value) {
    // Escapes the four characters that stay special inside shell double quotes. For example, a$b
    // becomes "a\$b". Other characters, spaces included, are copied unchanged.
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string Real(std::string_view appliancePath) { return orbo::sysroot::Resolve(appliancePath); }

// The folder is resolved against the system root, and the device-map name is appended unresolved.
std::string BackupFile(const std::string& folder, const std::string& name) {
    return Real(folder) + "/mtd_" + name;
}

}  // namespace

std::string UPDTCmdBackupPartition(const std::string& device, const std::string& folder,
                                   const std::string& name) {
    return UPDTShellPath("/bin/dd") + " if=" + InQuotes(Real(device)) +
           " of=" + InQuotes(BackupFile(folder, name)) + " bs=16384";
}

std::string UPDTCmdRestorePartition(const std::string& folder, const std::string& name,
                                    const std::string& device) {
    return UPDTShellPath("/bin/dd") + " if=" + InQuotes(BackupFile(folder, name)) +
           " of=" + InQuotes(Real(device));
}

// The count limits the copy to blocks of 16384 bytes; for example, blocks = 4 writes at most 65536
// bytes. When blocks is 0, dd copies the whole source.
std::string UPDTCmdMsysWrite(const std::string& source, int mtd, uint32_t blocks) {
    std::string cmd = UPDTShellPath("/bin/dd") + " if=" + InQuotes(Real(source)) +
                      " of=" + InQuotes(Real("/dev/mtd" + std::to_string(mtd))) + " bs=16384";
    if (blocks > 0) cmd += " count=" + std::to_string(blocks);
    return cmd;
}

std::string UPDTCmdMsysRestore(const std::string& folder, const std::string& name, int mtd) {
    // Passes 0 blocks, so the whole backup file is written.
    return UPDTCmdMsysWrite(BackupFile(folder, name), mtd, 0);
}

std::string UPDTCmdRemoveBackups(const std::string& folder) {
    // Both the program and the folder go through UPDTShellPath, not InQuotes.
    return UPDTShellPath("/bin/rm") + " -rf " + UPDTShellPath(folder);
}

std::string UPDTCmdMountSystem(bool raid) {
    return "mount " + UPDTShellPath(raid ? "/dev/md0" : "/dev/hda1") + " " +
           UPDTShellPath("/tmpRoot");
}

std::string UPDTCmdTouch(const std::string& path) { return "touch " + UPDTShellPath(path); }
