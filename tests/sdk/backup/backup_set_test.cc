// Backup sets: reading the two set files into records, and writing one set back.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_string.h"
#include "orbo_backup.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

// The network and local set files, read and written under the TempRoot.
constexpr const char kNetFile[] = "/etc/orbonetbkp.conf";
constexpr const char kLocalFile[] = "/etc/orbolocalbkp.conf";

// The sets of one kind, freed afterwards.
template <typename Record>
class Sets {
public:
    // Fetches every set of one kind into list_ and count_. The destructor frees the list with the
    // same type, so the type must match the record. operator[] does no bounds check.
    explicit Sets(int type) : type_(type) { count_ = ORBOBackupConfGetAll(reinterpret_cast<void**>(&list_), type); }
    ~Sets() { ORBOBackupConfFree(list_, type_); }
    int count() const { return count_; }
    const Record& operator[](int i) const { return *list_[i]; }
    Record** list() const { return list_; }

private:
    int type_;
    Record** list_ = nullptr;
    int count_;
};

TEST(BackupSets, MissingKeysReadAsTheirDefaults) {
    TempRoot root;
    // The stray key before any header is ignored, and spaces around "=" and after the value are
    // allowed. The ssh key under "[broken" does not reach nightly, whose fSsh stays 0.
    root.Write(kNetFile,
               "\tstray=\"before any set\"\n"
               "[nightly]\n\tbkp_server=\"nas2\"\n\n\tbkp_shares = \"photos,music\" \n"
               "[broken\n\tssh=\"1\"\n"
               "[status]\n\tlast_bkp_status=\"-\"\n\tserver_type=\"12\"\n\tssh=\"1\"\n");
    Sets<ORBONetBkpConf> net(BACKUP_TYPE_NETBKP);
    ASSERT_EQ(net.count(), 2);
    EXPECT_STREQ(net[0].szSetName, "nightly");
    EXPECT_STREQ(net[0].szServer, "nas2");
    EXPECT_STREQ(net[0].szShares, "photos,music");
    EXPECT_STREQ(net[0].szIp, "");
    EXPECT_EQ(net[0].lastBkpStatus, -1);
    EXPECT_EQ(net[0].serverType, 1);
    EXPECT_EQ(net[0].fSsh, 0);
    // A status that is not a number ("-", as older firmware cut -1) is the unknown status, never
    // success; every digit of a number counts.
    EXPECT_STREQ(net[1].szSetName, "status");
    EXPECT_EQ(net[1].lastBkpStatus, -1);
    EXPECT_EQ(net[1].serverType, 12);
    EXPECT_EQ(net[1].fSsh, 1);
    EXPECT_EQ(net.list()[2], nullptr);
    // Three headers are counted here while GetAll returns only two sets, so the two calls count
    // differently.
    EXPECT_EQ(ORBOBackupConfSectionCount(kNetFile), 3);
}

TEST(BackupSets, DestinationTypesReadAsNumbers) {
    TempRoot root;
    // Destination words match case-sensitively: "USBBKP" reads as unknown. A set with no dest_type
    // at all reads as missing, which is distinct from unknown.
    root.Write(kLocalFile,
               "[a]\n\tdest_type=\"usbbkp\"\n[b]\n\tdest_type=\"USBBKP\"\n[c]\n\tdest_type=\"internal\"\n"
               "[d]\n\tdest_type=\"esatabkp\"\n[e]\n\tincrbkp=\"1\"\n");
    Sets<ORBOLocalBkpConf> local(BACKUP_TYPE_LOCALBKP);
    ASSERT_EQ(local.count(), 5);
    const int expected[] = {ORBO_BKP_DEST_USBBKP, ORBO_BKP_DEST_UNKNOWN, ORBO_BKP_DEST_INTERNAL,
                            ORBO_BKP_DEST_ESATABKP, ORBO_BKP_DEST_MISSING};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(local[i].destType, expected[i]) << local[i].szSetName;
    EXPECT_EQ(local[4].fIncrBkp, 1);
    EXPECT_STREQ(local[4].szDestShare, "");
}

TEST(BackupSets, NoFileMeansNoSets) {
    TempRoot root;
    // The pointer starts non-null, so the test proves that GetAll writes null when there is no
    // file. Type 2 is rejected as a bad parameter.
    void* list = reinterpret_cast<void*>(1);
    EXPECT_EQ(ORBOBackupConfGetAll(&list, BACKUP_TYPE_LOCALBKP), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ORBOBackupConfSectionCount(kLocalFile), 0);
    EXPECT_EQ(ORBOBackupConfGetAll(&list, 2), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ORBOBackupConfFree(nullptr, 7), -1);
}

// The text fields are non-const char*, so static buffers back them. The password holds a quote and
// an equals sign, so the round trip shows that the writer quotes them correctly.
ORBONetBkpConf NetSet(const char* name) {
    static char server[] = "backup.example.net", pass[] = "se\"cr=et", shares[] = "photos,music";
    ORBONetBkpConf c{};
    c.lastBkpStatus = -1;
    c.fSsh = 1;
    c.fIncrBkp = 1;
    c.serverType = 12;
    c.szSetName = const_cast<char*>(name);
    c.szServer = server;
    c.szServerPass = pass;
    c.szShares = shares;
    return c;
}

TEST(BackupSets, NetworkSetRoundTripsWithEveryDigit) {
    TempRoot root;
    const ORBONetBkpConf in = NetSet("nightly");
    // A null old name adds a new set, and the file is created.
    ASSERT_EQ(ORBONetBkpConfSetOne(nullptr, &in), 0);
    // A new set file holds server passwords: nobody else may read it.
    struct stat st {};
    ASSERT_EQ(stat(root.Path(kNetFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(root.Read(kNetFile).find("\tlast_bkp_status=\"-1\"\n"), std::string::npos);

    Sets<ORBONetBkpConf> net(BACKUP_TYPE_NETBKP);
    ASSERT_EQ(net.count(), 1);
    EXPECT_STREQ(net[0].szSetName, "nightly");
    EXPECT_EQ(net[0].lastBkpStatus, -1);
    EXPECT_EQ(net[0].serverType, 12);
    EXPECT_EQ(net[0].fSsh, 1);
    EXPECT_EQ(net[0].fBlockBkp, 0);
    EXPECT_EQ(net[0].fIncrBkp, 1);
    EXPECT_STREQ(net[0].szServer, in.szServer);
    EXPECT_STREQ(net[0].szServerPass, in.szServerPass);
    EXPECT_STREQ(net[0].szShares, in.szShares);
    EXPECT_STREQ(net[0].szModule, "");  // a null text is written as ""
}

// Replacing "two" with "deux" puts the new header where the old one stood. Keys the record does
// not know, such as vendor_key, are kept.
TEST(BackupSets, ReplacingASetKeepsItsPlaceAndItsOtherKeys) {
    TempRoot root;
    root.Write(kLocalFile,
               "[one]\n\tdest_type=\"usb\"\n"
               "[two]\n\tdest_type=\"usb\"\n\tvendor_key=\"kept\"\n# note\n"
               "[three]\n\tdest_type=\"esata\"\n", 0640);
    ORBOLocalBkpConf in{};
    in.destType = ORBO_BKP_DEST_USBBKP;
    in.szSetName = const_cast<char*>("deux");
    in.szDestShare = const_cast<char*>("usbshare1");
    ASSERT_EQ(ORBOLocalBkpConfSetOne("two", &in), 0);
    const std::string text = root.Read(kLocalFile);
    EXPECT_LT(text.find("[one]"), text.find("[deux]"));
    EXPECT_LT(text.find("[deux]"), text.find("[three]"));
    EXPECT_EQ(text.find("[two]"), std::string::npos);
    EXPECT_NE(text.find("\tvendor_key=\"kept\"\n"), std::string::npos);

    Sets<ORBOLocalBkpConf> local(BACKUP_TYPE_LOCALBKP);
    ASSERT_EQ(local.count(), 3);
    EXPECT_STREQ(local[1].szSetName, "deux");
    EXPECT_EQ(local[1].destType, ORBO_BKP_DEST_USBBKP);
    EXPECT_STREQ(local[1].szDestShare, "usbshare1");
    // An old name that names no set: the set is added at the end.
    in.szSetName = const_cast<char*>("four");
    in.destType = 9;  // no word: written empty, read as unknown
    ASSERT_EQ(ORBOLocalBkpConfSetOne("absent", &in), 0);
    Sets<ORBOLocalBkpConf> again(BACKUP_TYPE_LOCALBKP);
    ASSERT_EQ(again.count(), 4);
    EXPECT_STREQ(again[3].szSetName, "four");
    EXPECT_EQ(again[3].destType, ORBO_BKP_DEST_UNKNOWN);
    struct stat st {};
    ASSERT_EQ(stat(root.Path(kLocalFile).c_str(), &st), 0);
    // An existing file keeps its 0640 mode, while a newly created file gets 0600.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(BackupSets, RefusedSetsLeaveTheFileAsItWas) {
    TempRoot root;
    const std::string before = "[nightly]\n\tbkp_server=\"a\"\n[weekly]\n\tbkp_server=\"b\"\n";
    root.Write(kNetFile, before);
    ORBONetBkpConf in = NetSet("weekly");
    // Every refusal below returns -1. The final check shows that none of them changed a byte of
    // the file.
    EXPECT_EQ(ORBONetBkpConfSetOne(nullptr, &in), -1);  // a new set with a taken name
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ORBONetBkpConfSetOne("nightly", &in), -1);  // renamed onto another set
    // Written as is, this value would start a new section.
    char bad[] = "x\n[evil]";
    in = NetSet("monthly");
    in.szServer = bad;
    EXPECT_EQ(ORBONetBkpConfSetOne(nullptr, &in), -1);
    in = NetSet("");
    EXPECT_EQ(ORBONetBkpConfSetOne(nullptr, &in), -1);
    EXPECT_EQ(ORBONetBkpConfSetOne(nullptr, nullptr), -1);
    EXPECT_EQ(root.Read(kNetFile), before);
}

TEST(BackupSets, AllocBuildsFromAHash) {
    OBLIBSzHash* hash = OBLIBSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    ASSERT_GE(OBLIBSzHashSetValue(&hash, "blockbkp", "1"), 0);
    ASSERT_GE(OBLIBSzHashSetValue(&hash, "bkp_apps", "photo"), 0);
    // Keys absent from the hash take their defaults, as lastBkpStatus shows. The record is
    // released with free().
    ORBONetBkpConf* c = ORBONetBkpConfAlloc("set", hash);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->fBlockBkp, 1);
    EXPECT_STREQ(c->szApps, "photo");
    EXPECT_EQ(c->lastBkpStatus, -1);
    free(c);
    // A name one character over ORBO_BKP_SET_NAME_MAX is refused with a null result.
    EXPECT_EQ(ORBOLocalBkpConfAlloc(std::string(ORBO_BKP_SET_NAME_MAX + 1, 'n').c_str(), hash), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    OBLIBSzHashFree(hash);
}

}  // namespace
