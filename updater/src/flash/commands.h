// The shell command lines of the flash engine, in one place. Every value is put in as one word
// that runs nothing: a value the command text shows in double quotes is escaped for double
// quotes (\ " $ `), any other is quoted by the system root's rules; appliance paths (programs,
// devices, the volume) are resolved against the system root. Partition names come from the
// board's device map, never from the partition directory. The texts keep their usual form for
// ordinary values, e.g. /bin/dd if="/dev/mtd1" of="/volume1/upd@te/b@ckup/mtd_zImage" bs=16384.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kBackupFolder = "b@ckup";
inline constexpr const char* kArchiveFile = "hda1.tgz";
inline constexpr const char* kArchiveTarget = "OrboUpgrade.tar.gz";

// "/bin/rm -rf W/b@ckup; /bin/mkdir -p W/b@ckup"
std::string UPDTCmdMakeBackupFolder(const std::string& workDir);
// /bin/dd if="DEVICE" of="W/b@ckup/mtd_NAME" bs=16384
std::string UPDTCmdBackupPartition(const std::string& device, const std::string& workDir,
                                   const std::string& name);
// /bin/dd if="W/b@ckup/mtd_NAME" of="DEVICE"
std::string UPDTCmdRestorePartition(const std::string& workDir, const std::string& name,
                                    const std::string& device);
// /bin/dd if="SOURCE" of="/dev/mtdN" bs=16384, with " count=BLOCKS" when blocks > 0
std::string UPDTCmdMsysWrite(const std::string& source, int mtd, uint32_t blocks);
// /bin/dd if="W/b@ckup/mtd_NAME" of="/dev/mtdN" bs=16384
std::string UPDTCmdMsysRestore(const std::string& workDir, const std::string& name, int mtd);
// /bin/mv -f W/hda1.tgz VOLUME/OrboUpgrade.tar.gz
std::string UPDTCmdMoveArchive(const std::string& workDir, const std::string& volume);
// /bin/rm -rf W/b@ckup
std::string UPDTCmdRemoveBackups(const std::string& workDir);
// mount /dev/md0 /tmpRoot (raid) or mount /dev/hda1 /tmpRoot
std::string UPDTCmdMountSystem(bool raid);
// touch PATH
std::string UPDTCmdTouch(const std::string& path);
