// The shell command lines of the flash engine, in one place. Every value is put in as one word
// that runs nothing: a value the command text shows in double quotes is escaped for double
// quotes (\ " $ `), any other is quoted by the system root's rules; appliance paths (programs,
// devices, the volume) are resolved against the system root. Partition names come from the
// board's device map, never from the partition directory. The texts keep their usual form for
// ordinary values, e.g. /bin/dd if="/dev/mtd1" of="/volume1/@orboupdate/mtd_zImage" bs=16384.
// Backups go to the updater's own folder (flash/state_dir.h), named F below.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kArchiveFile = "hda1.tgz";
inline constexpr const char* kArchiveTarget = "OrboUpgrade.tar.gz";

// /bin/dd if="DEVICE" of="F/mtd_NAME" bs=16384
std::string UPDTCmdBackupPartition(const std::string& device, const std::string& folder,
                                   const std::string& name);
// /bin/dd if="F/mtd_NAME" of="DEVICE"
std::string UPDTCmdRestorePartition(const std::string& folder, const std::string& name,
                                    const std::string& device);
// /bin/dd if="SOURCE" of="/dev/mtdN" bs=16384, with " count=BLOCKS" when blocks > 0
std::string UPDTCmdMsysWrite(const std::string& source, int mtd, uint32_t blocks);
// /bin/dd if="F/mtd_NAME" of="/dev/mtdN" bs=16384
std::string UPDTCmdMsysRestore(const std::string& folder, const std::string& name, int mtd);
// /bin/rm -rf F
std::string UPDTCmdRemoveBackups(const std::string& folder);
// mount /dev/md0 /tmpRoot (raid) or mount /dev/hda1 /tmpRoot
std::string UPDTCmdMountSystem(bool raid);
// touch PATH
std::string UPDTCmdTouch(const std::string& path);
