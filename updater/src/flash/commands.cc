// The shell command lines of the flash engine.
#include "flash/commands.h"

#include <string_view>

#include "execute.h"
#include "orbo/sysroot.h"

namespace {

// A value as one double-quoted word: "value" with \ " $ and ` escaped.
std::string InQuotes(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string Real(std::string_view appliancePath) { return orbo::sysroot::Resolve(appliancePath); }

std::string BackupFile(const std::string& workDir, const std::string& name) {
    return Real(workDir) + "/" + kBackupFolder + "/mtd_" + name;
}

}  // namespace

std::string UPDTCmdMakeBackupFolder(const std::string& workDir) {
    std::string folder = UPDTShellPath(workDir + "/" + kBackupFolder);
    return UPDTShellPath("/bin/rm") + " -rf " + folder + "; " + UPDTShellPath("/bin/mkdir") +
           " -p " + folder;
}

std::string UPDTCmdBackupPartition(const std::string& device, const std::string& workDir,
                                   const std::string& name) {
    return UPDTShellPath("/bin/dd") + " if=" + InQuotes(Real(device)) +
           " of=" + InQuotes(BackupFile(workDir, name)) + " bs=16384";
}

std::string UPDTCmdRestorePartition(const std::string& workDir, const std::string& name,
                                    const std::string& device) {
    return UPDTShellPath("/bin/dd") + " if=" + InQuotes(BackupFile(workDir, name)) +
           " of=" + InQuotes(Real(device));
}

std::string UPDTCmdMsysWrite(const std::string& source, int mtd, uint32_t blocks) {
    std::string cmd = UPDTShellPath("/bin/dd") + " if=" + InQuotes(Real(source)) +
                      " of=" + InQuotes(Real("/dev/mtd" + std::to_string(mtd))) + " bs=16384";
    if (blocks > 0) cmd += " count=" + std::to_string(blocks);
    return cmd;
}

std::string UPDTCmdMsysRestore(const std::string& workDir, const std::string& name, int mtd) {
    return UPDTCmdMsysWrite(BackupFile(workDir, name), mtd, 0);
}

std::string UPDTCmdMoveArchive(const std::string& workDir, const std::string& volume) {
    return UPDTShellPath("/bin/mv") + " -f " + UPDTShellPath(workDir + "/" + kArchiveFile) + " " +
           UPDTShellPath(volume + "/" + kArchiveTarget);
}

std::string UPDTCmdRemoveBackups(const std::string& workDir) {
    return UPDTShellPath("/bin/rm") + " -rf " + UPDTShellPath(workDir + "/" + kBackupFolder);
}

std::string UPDTCmdMountSystem(bool raid) {
    return "mount " + UPDTShellPath(raid ? "/dev/md0" : "/dev/hda1") + " " +
           UPDTShellPath("/tmpRoot");
}

std::string UPDTCmdTouch(const std::string& path) { return "touch " + UPDTShellPath(path); }
