// The Linux backend's answers to the flash requests a stock MTD driver does not serve, against a
// kernel whose driver answers are given: an unlock of a chip without lock bits succeeds; a
// geometry or directory-entry request the driver does not know succeeds only when the flash
// already is exactly as asked; every other answer of the driver is passed on.
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stock_mtd.h"

namespace {

namespace mtd = orbo::mtd;
using orbo::platform::internal::MtdKernel;
using orbo::platform::internal::MtdRequest;

constexpr int kPartitionFd = 5;
constexpr int kDirectoryFd = 6;

class FakeKernel : public MtdKernel {
  public:
    std::map<unsigned long, int> answers;  // request -> errno (0: success); absent: ENOTTY
    uint32_t size = 0x100000;              // MEMGETINFO's length of the partition
    std::string name = "zImage";
    std::optional<std::vector<mtd::DirectoryEntry>> directory = std::vector<mtd::DirectoryEntry>{
        mtd::DirectoryEntry::Image("RedBoot", 0xFFF00000, 0x40000, 0x3A448),
        mtd::DirectoryEntry::Image("zImage", 0xFFE00000, 0x100000, 700000),
        mtd::DirectoryEntry::Image("zImage", 0xFFA00000, 0x20000, 1)};
    std::vector<int> directory_fds;  // the descriptors Directory() was asked for
    std::vector<std::string> lines;

    int Ioctl(int, unsigned long request, void* arg) override {
        if (request == mtd::kMemGetInfo) {
            mtd::InfoRecord info{};
            info.size = size;
            std::memcpy(arg, &info, sizeof info);
            return 0;
        }
        auto it = answers.find(request);
        errno = it == answers.end() ? ENOTTY : it->second;
        return errno == 0 ? 0 : -1;
    }
    std::string PartitionName(int) override { return name; }
    std::optional<std::vector<mtd::DirectoryEntry>> Directory(int fd) override {
        directory_fds.push_back(fd);
        return directory;
    }
    void Log(int, const std::string& text) override { lines.push_back(text); }
};

// The result and errno of one request.
std::pair<int, int> Send(FakeKernel& k, int fd, unsigned long request, void* arg) {
    errno = 0;
    const int r = MtdRequest(k, fd, request, arg);
    return {r, r == 0 ? 0 : errno};
}

TEST(StockMtd, UnlockOfAChipWithoutLockBitsSucceedsAndOtherRefusalsStand) {
    struct Case {
        unsigned long request;
        int driver;  // the driver's errno
        int result;
        int error;
    } const cases[] = {
        {mtd::kMemUnlock, EOPNOTSUPP, 0, 0},
        {mtd::kMemUnlock, 0, 0, 0},
        {mtd::kMemUnlock, EPERM, -1, EPERM},    // a read-only descriptor
        {mtd::kMemUnlock, EINVAL, -1, EINVAL},  // a bad region
        {mtd::kMemUnlock, EIO, -1, EIO},
        {mtd::kMemLock, EOPNOTSUPP, -1, EOPNOTSUPP},  // nothing can be locked: a failure
        {mtd::kMemErase, EOPNOTSUPP, -1, EOPNOTSUPP},
    };
    for (const Case& c : cases) {
        FakeKernel k;
        k.answers[c.request] = c.driver;
        mtd::EraseRecord region{0, k.size};
        EXPECT_EQ(Send(k, kPartitionFd, c.request, &region), std::make_pair(c.result, c.error))
            << std::hex << c.request << " " << std::dec << c.driver;
        EXPECT_EQ(k.lines.size(), c.driver == EOPNOTSUPP && c.request == mtd::kMemUnlock ? 1u : 0u);
    }
}

TEST(StockMtd, UnknownGeometryRequestSucceedsOnlyWhenNothingChanges) {
    struct Case {
        const char* what;
        mtd::GeometryRecord asked;
        uint32_t size;     // the partition's length per MEMGETINFO
        const char* name;  // the kernel's name of the partition
        bool directory;    // the directory can be read
        int result;
    } const cases[] = {
        {"already so", {0xFFE00000, 0x100000}, 0x100000, "zImage", true, 0},
        {"another base", {0xFFE20000, 0x100000}, 0x100000, "zImage", true, -1},
        {"another length", {0xFFE00000, 0x120000}, 0x100000, "zImage", true, -1},
        {"the directory says so, the kernel's partition is shorter",
         {0xFFE00000, 0x100000},
         0xE0000,
         "zImage",
         true,
         -1},
        // The second zImage entry is not the one the boot loader uses.
        {"only a later entry of that name is so",
         {0xFFA00000, 0x20000},
         0x20000,
         "zImage",
         true,
         -1},
        {"a partition the directory does not list",
         {0xFFE00000, 0x100000},
         0x100000,
         "rd.gz",
         true,
         -1},
        {"a partition without a name", {0xFFE00000, 0x100000}, 0x100000, "", true, -1},
        {"no directory", {0xFFE00000, 0x100000}, 0x100000, "zImage", false, -1},
    };
    for (const Case& c : cases) {
        FakeKernel k;
        k.size = c.size;
        k.name = c.name;
        if (!c.directory) k.directory.reset();
        mtd::GeometryRecord g = c.asked;
        const auto [r, e] = Send(k, kPartitionFd, mtd::kMemSetPartitionGeometry, &g);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(e, c.result == 0 ? 0 : ENOTTY) << c.what;
        for (int fd : k.directory_fds) EXPECT_EQ(fd, -1) << "found by its name";
    }
    // A driver that knows the request: its answer, whatever the directory says.
    for (int driver : {0, EINVAL, EBUSY}) {
        FakeKernel k;
        k.answers[mtd::kMemSetPartitionGeometry] = driver;
        mtd::GeometryRecord g{0xFFE20000, 0x100000};
        EXPECT_EQ(Send(k, kPartitionFd, mtd::kMemSetPartitionGeometry, &g).second, driver);
        EXPECT_TRUE(k.directory_fds.empty());
    }
}

TEST(StockMtd, UnknownDirectoryEntryRequestSucceedsOnlyWhenTheEntryIsSo) {
    struct Case {
        const char* what;
        const char* name;
        uint32_t base, length, datalen;
        int result;
    } const cases[] = {
        {"already so", "zImage", 0xFFE00000, 0x100000, 700000, 0},
        {"another data length", "zImage", 0xFFE00000, 0x100000, 700001, -1},
        {"another base", "zImage", 0xFFE20000, 0x100000, 700000, -1},
        {"another length", "zImage", 0xFFE00000, 0xE0000, 700000, -1},
        {"only a later entry of that name is so", "zImage", 0xFFA00000, 0x20000, 1, -1},
        {"no such entry", "rd.gz", 0xFFE00000, 0x100000, 700000, -1},
        {"a name that only starts the same", "zImag", 0xFFE00000, 0x100000, 700000, -1},
        {"no name", "", 0xFFE00000, 0x100000, 700000, -1},
    };
    for (const Case& c : cases) {
        FakeKernel k;
        mtd::EntryUpdateRecord r{};
        std::strncpy(r.name, c.name, sizeof r.name - 1);
        r.base = c.base;
        r.length = c.length;
        r.datalen = c.datalen;
        const auto [result, e] = Send(k, kDirectoryFd, mtd::kMemSetDirectoryEntry, &r);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(e, c.result == 0 ? 0 : ENOTTY) << c.what;
        for (int fd : k.directory_fds) EXPECT_EQ(fd, kDirectoryFd) << "read from the device asked";
    }
    FakeKernel unreadable;
    unreadable.directory.reset();
    mtd::EntryUpdateRecord r{};
    std::strcpy(r.name, "zImage");
    EXPECT_EQ(Send(unreadable, kDirectoryFd, mtd::kMemSetDirectoryEntry, &r).second, ENOTTY);
    FakeKernel knows;
    knows.answers[mtd::kMemSetDirectoryEntry] = ENOENT;
    r = {};
    std::strcpy(r.name, "zImage");
    r.base = 0xFFE00000;
    r.length = 0x100000;
    r.datalen = 700000;
    EXPECT_EQ(Send(knows, kDirectoryFd, mtd::kMemSetDirectoryEntry, &r).second, ENOENT);
    // A null record is never read.
    FakeKernel k;
    EXPECT_EQ(Send(k, kDirectoryFd, mtd::kMemSetDirectoryEntry, nullptr).second, ENOTTY);
    EXPECT_EQ(Send(k, kPartitionFd, mtd::kMemSetPartitionGeometry, nullptr).second, ENOTTY);
}

}  // namespace
