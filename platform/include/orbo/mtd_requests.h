// The appliance kernel's flash interface: the MTD device requests (the standard ones and the
// appliance driver's extensions for partition geometry, directory entries and MSys media), the
// records they carry, and the boot loader's partition directory entry that the directory-entry
// request rewrites. Made with Platform::DevIoctl on an open /dev/mtdN.
#pragma once

#include <cstdint>
#include <cstring>
#include <endian.h>
#include <linux/ioctl.h>
#include <string_view>

namespace orbo::mtd {

// MTD device types and capabilities of InfoRecord.
inline constexpr uint8_t kTypeNorFlash = 3;
inline constexpr uint8_t kTypeNandFlash = 4;
inline constexpr uint32_t kCapNorFlash = 0xC00;  // writeable, bits can be cleared one by one
inline constexpr uint32_t kCapNandFlash = 0x400;

// MEMGETINFO's record, 32 bytes.
struct InfoRecord {
    uint8_t type;
    uint8_t pad[3];
    uint32_t flags;
    uint32_t size;       // bytes of the device
    uint32_t erasesize;  // bytes of one erase block
    uint32_t writesize;
    uint32_t oobsize;
    uint32_t ecctype;
    uint32_t eccsize;
};
static_assert(sizeof(InfoRecord) == 32);

// The region of MEMERASE, MEMLOCK and MEMUNLOCK: offset and length within the device.
struct EraseRecord {
    uint32_t start;
    uint32_t length;
};
static_assert(sizeof(EraseRecord) == 8);

// The partition-geometry request's record: the partition's new flash base and length.
struct GeometryRecord {
    uint32_t base;
    uint32_t length;
};
static_assert(sizeof(GeometryRecord) == 8);

// The directory-entry request's record, 28 bytes: the entry's name (NUL-padded, the last byte
// always 0), its new flash base, flash area length and data length.
struct EntryUpdateRecord {
    char name[16];
    uint32_t base;
    uint32_t length;
    uint32_t datalen;
};
static_assert(sizeof(EntryUpdateRecord) == 28);

// The MSys driver's partition list: eight (length, data length) pairs in bytes.
inline constexpr int kMsysPartitionCount = 8;
inline constexpr uint32_t kMsysBlockSize = 16384;
inline constexpr uint32_t kMsysUnits = 967;  // the medium formats into this many blocks
struct MsysPartitionList {
    struct Pair {
        uint32_t length;
        uint32_t datalen;
    } pair[kMsysPartitionCount];
};
static_assert(sizeof(MsysPartitionList) == 64);

// The requests. Their codes carry the record's size and direction in the kernel's encoding,
// which differs between processors (PowerPC, MIPS and SPARC place the bits elsewhere), so they
// are made with the kernel's own macros rather than written as numbers.
// Standard MTD requests (<mtd/mtd-abi.h>).
inline constexpr unsigned long kMemGetInfo = _IOR('M', 1, InfoRecord);
inline constexpr unsigned long kMemErase = _IOW('M', 2, EraseRecord);
inline constexpr unsigned long kMemLock = _IOW('M', 5, EraseRecord);
inline constexpr unsigned long kMemUnlock = _IOW('M', 6, EraseRecord);
// The appliance driver's extensions. Sent to the opened partition: give it a new flash base
// and length. Sent to the directory device: rewrite the directory entry of that name.
inline constexpr unsigned long kMemSetPartitionGeometry = _IOW('M', 0x16, GeometryRecord);
inline constexpr unsigned long kMemSetDirectoryEntry = _IOW('M', 0x17, EntryUpdateRecord);
// The MSys driver's requests, sent to /dev/mtd0. Their codes name a 4-byte argument whatever
// the argument really is (MsysPartitionList; the unit count as the value; uint32_t[8], 16 KiB
// blocks).
inline constexpr unsigned long kMsysGetPartitions = _IOR('M', 0x1A, uint32_t);
inline constexpr unsigned long kMsysFormat = _IOW('M', 0x18, uint32_t);
inline constexpr unsigned long kMsysPartition = _IOW('M', 0x19, uint32_t);
#if defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__) || \
    defined(__s390x__)
// The generic encoding: the numbers the appliance driver's documentation gives.
static_assert(kMemGetInfo == 0x80204D01 && kMemErase == 0x40084D02 && kMemLock == 0x40084D05 &&
              kMemUnlock == 0x40084D06 && kMemSetPartitionGeometry == 0x40084D16 &&
              kMemSetDirectoryEntry == 0x401C4D17 && kMsysGetPartitions == 0x80044D1A &&
              kMsysFormat == 0x40044D18 && kMsysPartition == 0x40044D19);
#endif

// One entry of the boot loader's partition directory (a RedBoot image descriptor), 256 bytes,
// little-endian as stored on the flash. A first name byte of 0xFF (erased flash) ends the
// directory. Use the accessors: they convert from and to the stored byte order.
struct DirectoryEntry {
    char name[16];
    uint32_t flash_base_le;
    uint32_t mem_base_le;
    uint32_t size_le;
    uint32_t entry_point_le;
    uint32_t data_length_le;
    uint8_t reserved[212];
    uint32_t desc_cksum_le;
    uint32_t file_cksum_le;

    bool IsEnd() const { return static_cast<uint8_t>(name[0]) == 0xFF; }
    // The name up to its first NUL (at most 16 characters).
    std::string_view Name() const { return {name, strnlen(name, sizeof name)}; }
    uint32_t FlashBase() const { return le32toh(flash_base_le); }
    uint32_t MemBase() const { return le32toh(mem_base_le); }
    uint32_t Size() const { return le32toh(size_le); }
    uint32_t DataLength() const { return le32toh(data_length_le); }
    void SetName(std::string_view text) {
        std::memset(name, 0, sizeof name);
        std::memcpy(name, text.data(), text.size() < sizeof name ? text.size() : sizeof name - 1);
    }
    void SetFlashBase(uint32_t v) { flash_base_le = htole32(v); }
    void SetMemBase(uint32_t v) { mem_base_le = htole32(v); }
    void SetSize(uint32_t v) { size_le = htole32(v); }
    void SetDataLength(uint32_t v) { data_length_le = htole32(v); }

    // An entry as the boot loader writes one for an image: the memory base is the flash base,
    // the entry point, reserved bytes and checksums are 0.
    static DirectoryEntry Image(std::string_view name, uint32_t base, uint32_t size,
                                uint32_t datalen) {
        DirectoryEntry e{};
        e.SetName(name);
        e.SetFlashBase(base);
        e.SetMemBase(base);
        e.SetSize(size);
        e.SetDataLength(datalen);
        return e;
    }
};
static_assert(sizeof(DirectoryEntry) == 256);

}  // namespace orbo::mtd
