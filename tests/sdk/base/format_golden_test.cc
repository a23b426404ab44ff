// The fixed-order formats byte for byte. The expected bytes were taken from the x86-64 build and
// are what the appliance's flash, record values and log files hold; the same test runs on 32-bit
// ARM and on big-endian machines (scripts/cross-test), so a byte-order or width slip fails here.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "logs/internal/event_log.h"
#include "oblib_string.h"
#include "orbo/mtd_requests.h"
#include "orbo/unique_fd.h"
#include "orbo_bdb.h"
#include "orbo_passwd.h"
#include "temp_root.h"

namespace ev = orbo::sdk::eventlog;
using orbo::test::TempRoot;

namespace {

std::string Hex(const void* data, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}
std::string Hex(std::string_view s) {
    return Hex(s.data(), s.size());
}

std::string Bytes(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

bool AllZero(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// A boot loader directory entry: name, flash base, memory base, length, entry point, data length.
constexpr std::string_view kEntryHead =
    "7a496d61676500000000000000000000"  // "zImage"
    "00000650"                          // flash base 0x50060000
    "00800000"                          // memory base 0x00008000
    "00001600"                          // length 0x00160000
    "00000000"                          // entry point
    "a4f31500";                         // data length 0x0015F3A4

TEST(FormatGolden, DirectoryEntryIsStoredLittleEndian) {
    orbo::mtd::DirectoryEntry e{};
    e.SetName("zImage");
    e.SetFlashBase(0x50060000);
    e.SetMemBase(0x00008000);
    e.SetSize(0x00160000);
    e.SetDataLength(0x0015F3A4);
    EXPECT_EQ(Hex(&e, 36), kEntryHead);
    EXPECT_TRUE(AllZero(reinterpret_cast<const char*>(&e) + 36, sizeof e - 36));

    std::string stored = Bytes(kEntryHead);
    stored.resize(sizeof(orbo::mtd::DirectoryEntry), '\0');
    orbo::mtd::DirectoryEntry read;
    std::memcpy(&read, stored.data(), sizeof read);
    EXPECT_EQ(read.Name(), "zImage");
    EXPECT_EQ(read.FlashBase(), 0x50060000u);
    EXPECT_EQ(read.MemBase(), 0x00008000u);
    EXPECT_EQ(read.Size(), 0x00160000u);
    EXPECT_EQ(read.DataLength(), 0x0015F3A4u);
}

// A 512-byte list holding "alpha" and "b": header (cbAlloc, nItem, cbFree, sortMode, pStrTop,
// pEmpty), the two item offsets, zeros, then the strings packed down from the end.
constexpr std::string_view kPackedHead =
    "00020000"   // cbAlloc 512
    "02000000"   // nItem 2
    "d8010000"   // cbFree 472
    "01000000"   // sortMode 1
    "f8010000"   // pStrTop 504
    "ff010000"   // pEmpty 511
    "f8010000"   // "alpha" at 504
    "fe010000";  // "b" at 510
constexpr std::string_view kPackedTail = "616c706861006200";  // "alpha\0b\0"

TEST(FormatGolden, PackedListIsLittleEndian) {
    OBLIBSzList* list = PslOBLIBSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    list->sortMode = OBLIB_SZLIST_SORT_BYTES;
    ASSERT_EQ(OBLIBSzListPush(&list, "b"), 0);
    ASSERT_EQ(OBLIBSzListPush(&list, "alpha"), 0);
    auto* packed = static_cast<const char*>(ORBOListDBPack(list, list->cbAlloc));
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(Hex(packed, kPackedHead.size() / 2), kPackedHead);
    EXPECT_TRUE(AllZero(packed + 32, 512 - 32 - 8));
    EXPECT_EQ(Hex(packed + 504, 8), kPackedTail);
    // Packing leaves the caller's list as it was.
    EXPECT_EQ(list->nItem, 2);
    EXPECT_STREQ(SzOBLIBSzListGet(list, 0), "alpha");
    std::free(const_cast<char*>(packed));
    OBLIBSzListFree(list);

    std::string stored = Bytes(kPackedHead);
    stored.resize(504, '\0');
    stored += Bytes(kPackedTail);
    OBLIBSzList* read = ORBOListDBUnpack(stored.data(), static_cast<int>(stored.size()));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->cbAlloc, 512);
    EXPECT_EQ(read->nItem, 2);
    EXPECT_EQ(read->sortMode, OBLIB_SZLIST_SORT_BYTES);
    EXPECT_STREQ(SzOBLIBSzListGet(read, 0), "alpha");
    EXPECT_STREQ(SzOBLIBSzListGet(read, 1), "b");
    // The unpacked list is a live list: it grows and keeps its order.
    EXPECT_EQ(OBLIBSzListPush(&read, "ax"), 1);
    EXPECT_STREQ(SzOBLIBSzListGet(read, 2), "b");
    OBLIBSzListFree(read);
}

TEST(FormatGolden, HashSlotsAreSumsOfLittleEndianWords) {
    struct Case {
        const char* key;
        int slot;
    };
    const Case cases[] = {
        {"", 0},      {"a", 4},      {"abcd", 13},
        {"abcde", 21}, {"zImage", 8}, {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", 26},
        {"\xFF\xFE\xFD\xFC\xFB", 8},
    };
    for (const Case& c : cases) {
        OBLIBSzHash* h = OBLIBSzHashAlloc(512);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(OBLIBSzHashSetValue(&h, c.key, "v"), c.slot) << Hex(std::string_view(c.key));
        OBLIBSzHashFree(h);
    }
}

TEST(FormatGolden, EventLogFile) {
    TempRoot root;
    const std::string path = root.Path("/var/log/orbosys.log");
    orbo::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    ev::Record rec;
    rec.type = 1;
    rec.time = 1600000000;
    rec.code = 0x11800E02;
    rec.program = "updater";
    rec.user = "admin";
    rec.str[0] = "alice";
    rec.str[1] = "users";
    rec.str[2] = "a";
    rec.str[3] = "b";
    const std::string record = ev::EncodeRecord(rec, ev::MaxRecordFor(65536));
    bool reset = false;
    ASSERT_EQ(ev::AppendRecord(fd.get(), 65536, record, &reset), 0);
    const std::string file =
        "4f52424f"  // "ORBO"
        "00000000"
        "10000000"  // head 16
        "40000000"  // tail 64
        // length 48, type 1, time, program and user lengths, event code
        "3000" "0100" "00105e5f" "0700" "0500" "020e8011"
        "0500" "0500" "0100" "0100"  // string lengths
        "75706461746572" "61646d696e" "616c696365" "7573657273" "61" "62";
    EXPECT_EQ(Hex(orbo::test::ReadFile(path)), file);

    // Written elsewhere, read here.
    orbo::test::WriteFile(path, Bytes(file));
    orbo::UniqueFd again(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<ev::Record> recs;
    ASSERT_EQ(ev::ReadRing(again.get(), &recs), ev::ReadStatus::kOk);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].time, 1600000000u);
    EXPECT_EQ(recs[0].code, 0x11800E02u);
    EXPECT_EQ(recs[0].user, "admin");
    EXPECT_EQ(recs[0].str[3], "b");
}

// LM and NT hashes of a password with characters of one, two and three bytes (UTF-16 units in
// little-endian order); the published ASCII values are in passwd_hash_test.
TEST(FormatGolden, SmbHashes) {
    TempRoot root;
    root.Write("/etc/orboinfo.conf", "codepage=\"enu\"\n");
    unsigned char h[16];
    ASSERT_EQ(ORBOEncodingSmbMd4Hash("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", h, sizeof h), 0);
    EXPECT_EQ(Hex(h, sizeof h), "d6a8d2239188b975ab234f084a8a48ee");
    ASSERT_EQ(ORBOEncodingSmbLmHash("S\xC3\xA9same 42", h, sizeof h), 0);
    EXPECT_EQ(Hex(h, sizeof h), "44306f0e3844bf3436f89bcc5c0e684e");
}

}  // namespace
