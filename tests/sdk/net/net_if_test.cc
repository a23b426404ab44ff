// The network library against simulated interfaces: listing kinds, link information, MTU
// query and the live and stored MTU set.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "oblib_error.h"
#include "orbo/board_desc.h"
#include "orbo_net.h"

namespace {

using orbo::sim::BoardSpec;
using orbo::sim::NetInterface;
using orbo::test::Appliance;

// Builds the board for the listing tests from option strings. A parse failure is only a non-fatal
// expectation carrying the parser's message, so the spec is still returned and the calling test
// goes on to fail at its own checks.
BoardSpec LoneBond() {
    BoardSpec spec;
    std::vector<std::string> args = {"--bond0", "--iface", "eth2,broadcast,ip=10.0.0.2"};
    std::string error;
    EXPECT_TRUE(orbo::sim::ParseBoardOptions(args, &spec, &error)) << error;
    return spec;
}

// Copies the first n entry names so that a whole listing can be compared with one expected vector;
// n must not exceed the array's length.
std::vector<std::string> Names(const ORBO_NET_IF* entries, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(entries[i].szName);
    return names;
}

// One listing row: the kind and room passed to ORBONetIfEnum, and the count and names the call
// must give back.
struct ListingCase {
    int kind;
    int room;
    int count;
    std::vector<std::string> names;
};

class NetListing : public testing::TestWithParam<ListingCase> {};

TEST_P(NetListing, LeavesOutWhatTheKindSays) {
    // lo (loopback), eth0 and eth1 (bonding slaves), bond0 (master), eth2 (down).
    Appliance a(LoneBond());
    // The 0xAB fill lets the loop below prove that no entry past the returned count was written,
    // by checking that each such name still starts with that byte.
    ORBO_NET_IF entries[8];
    std::memset(entries, 0xAB, sizeof entries);
    const ListingCase& c = GetParam();
    // Room caps the number of entries written. The same call with a null array must return the
    // same count, so counting does not depend on having storage.
    int n = ORBONetIfEnum(entries, c.room, c.kind);
    ASSERT_EQ(n, c.count);
    EXPECT_EQ(Names(entries, n), c.names);
    // Entries past the count are untouched.
    for (int i = n; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char>(entries[i].szName[0]), 0xAB);
    // The count alone, without an array.
    EXPECT_EQ(ORBONetIfEnum(nullptr, c.room, c.kind), c.count);
}

// Kind 1 gives the two slaves, kind 2 the master and kind 3 both; lo and the down eth2 never
// appear. Kinds 5 and 42 are accepted and behave like 3. Worked truncation: with kind 3 and room
// 2, the matches in file order are eth0, eth1, bond0, so only eth0 and eth1 are kept. With kind 2
// and room 1, bond0 alone fits. Room 0 yields 0.
INSTANTIATE_TEST_SUITE_P(Kinds, NetListing,
                         testing::Values(ListingCase{1, 8, 2, {"eth0", "eth1"}},
                                         ListingCase{2, 8, 1, {"bond0"}},
                                         ListingCase{3, 8, 3, {"bond0", "eth0", "eth1"}},
                                         ListingCase{5, 8, 3, {"bond0", "eth0", "eth1"}},
                                         ListingCase{42, 8, 3, {"bond0", "eth0", "eth1"}},
                                         // Room counts matches in /proc/net/dev order (eth0, eth1,
                                         // bond0), then the filled entries are sorted.
                                         ListingCase{3, 2, 2, {"eth0", "eth1"}},
                                         ListingCase{2, 1, 1, {"bond0"}},
                                         ListingCase{3, 0, 0, {}}));

// The error code is reset to 0 before each bad kind, so a code left over from an earlier call
// cannot satisfy the check. Kinds 0, 4 and -1 fail, and so does a room of -1 with a valid kind.
TEST(NetListing, BadKindsAndRoomAreRefused) {
    Appliance a(LoneBond());
    ORBO_NET_IF entries[4];
    for (int kind : {0, 4, -1}) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(ORBONetIfEnum(entries, 4, kind), -1) << kind;
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(ORBONetIfEnum(entries, -1, 3), -1);
}

// Only the low 16 flag bits are compared, so higher bits the call may set do not affect the
// result. The slave's address string is empty, while the master carries the board's IPv4 address.
TEST(NetListing, FillsEachEntry) {
    Appliance a(LoneBond());
    ORBO_NET_IF e[4];
    ASSERT_EQ(ORBONetIfEnum(e, 4, 1), 2);
    EXPECT_STREQ(e[0].szName, "eth0");
    EXPECT_EQ(e[0].link, 2);
    EXPECT_EQ(e[0].flags & 0xFFFF,
              0x1 | 0x2 | 0x40 | 0x800 | 0x1000);  // up bcast running slave mcast
    const unsigned char hw[6] = {0x00, 0x11, 0x32, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(e[0].hwAddr, hw, 6), 0);
    EXPECT_STREQ(e[0].szAddr, "");  // a slave has no address
    ASSERT_EQ(ORBONetIfEnum(e, 4, 2), 1);
    EXPECT_STREQ(e[0].szName, "bond0");
    EXPECT_STREQ(e[0].szAddr, "192.168.1.10");
}

// An interface configured up and broadcast but not running is still listed with its address, yet
// reports link 0. The link value therefore depends on more than the up flag.
TEST(NetListing, AnUpInterfaceThatIsNotRunningHasNoLink) {
    BoardSpec spec;
    std::string error;
    ASSERT_TRUE(orbo::sim::ParseBoardOptions({"--iface", "eth0,up,broadcast"}, &spec, &error));
    Appliance a(spec);
    ORBO_NET_IF e[2];
    ASSERT_EQ(ORBONetIfEnum(e, 2, 3), 1);
    EXPECT_EQ(e[0].link, 0);
    EXPECT_STREQ(e[0].szAddr, "192.168.1.10");
}

// With /proc/net/dev removed from the simulated root, even a count-only call with a null array
// fails, and the error code is ERR_OPEN_FAILED.
TEST(NetListing, NoProcNetDevIsAnError) {
    Appliance a;
    std::remove(a.root().Path("/proc/net/dev").c_str());
    EXPECT_EQ(ORBONetIfEnum(nullptr, 4, 3), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

// Writes two header lines, kNetIfMaxNames + 500 dummy interfaces, and then eth0 after them. The
// count of 0 shows that eth0, lying beyond the name table, is never reached rather than
// overflowing it. The system log notes that the rest were left out.
TEST(NetListing, TheNameTableIsBounded) {
    Appliance a;
    std::string proc = "header 1\nheader 2\n";
    for (int i = 0; i < kNetIfMaxNames + 500; ++i)
        proc += "  dummy" + std::to_string(i) + ": 0 0\n";
    proc += "  eth0: 0 0\n";  // beyond the table
    a.root().Write("/proc/net/dev", proc);
    EXPECT_EQ(ORBONetIfEnum(nullptr, 4, 3), 0);
    EXPECT_NE(a.SystemLog().find("the others are not listed"), std::string::npos);
}

struct NameCase {
    std::string name;
    bool accepted;
};

class NetNames : public testing::TestWithParam<NameCase> {};

// The board holds one interface whose name is exactly 15 characters, which plus the terminating
// null fills a 16-byte kernel name buffer. Names of 16 and 17 characters, and the empty name, are
// refused by the MTU query, the live set and the link query with ERR_BAD_PARAMETERS and a log
// line.
TEST_P(NetNames, NamesTheKernelWouldCutAreRefused) {
    BoardSpec spec;
    spec.interfaces.push_back({"eth_fifteen_chr"});
    Appliance a(spec);
    const std::string& name = GetParam().name;
    ORBO_ETH_INFO info{};
    if (GetParam().accepted) {
        EXPECT_EQ(ORBONetMtuGet(name.c_str()), 1500);
        EXPECT_EQ(ORBONetEthInfoGet(&info, name.c_str()), 0);
    } else {
        EXPECT_EQ(ORBONetMtuGet(name.c_str()), -1);
        EXPECT_EQ(ORBONetMtuSetLive("1500", name.c_str()), -1);
        EXPECT_EQ(ORBONetEthInfoGet(&info, name.c_str()), -1);
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
        EXPECT_NE(a.SystemLog().find("interface name is too long"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NetNames,
                         testing::Values(NameCase{"eth_fifteen_chr", true},
                                         NameCase{"eth_fifteen_chr1", false},   // 16
                                         NameCase{"eth_seventeen_chr", false},  // 17
                                         NameCase{"", false}));

// An unknown but well-formed name gives 0, which sets it apart from the -1 returned for a null
// name.
TEST(NetMtu, AQueryOfAMissingInterfaceGivesZero) {
    Appliance a;
    EXPECT_EQ(ORBONetMtuGet("eth9"), 0);
    EXPECT_EQ(ORBONetMtuGet(nullptr), -1);
}

// rc is the expected return; speed, duplex and mtu are the expected fields, and mtu is compared
// only when rc is 0.
struct EthInfoCase {
    std::string iface;  // --iface value for eth0
    int rc;
    int speed, duplex, mtu;
};

class NetEthInfo : public testing::TestWithParam<EthInfoCase> {};

TEST_P(NetEthInfo, ReportsSpeedDuplexAndMtu) {
    BoardSpec spec;
    std::string error;
    ASSERT_TRUE(orbo::sim::ParseBoardOptions({"--iface", GetParam().iface}, &spec, &error))
        << error;
    Appliance a(spec);
    // Every field is seeded with 77 so that a field the call does not write reads back as 77.
    ORBO_ETH_INFO info{77, 77, 77};
    EXPECT_EQ(ORBONetEthInfoGet(&info, "eth0"), GetParam().rc);
    EXPECT_EQ(info.speed, GetParam().speed);
    EXPECT_EQ(info.duplex, GetParam().duplex);
    if (GetParam().rc == 0) {
        EXPECT_EQ(info.mtu, GetParam().mtu);
    }
}

// duplex=full reads as 1 and half as 0, and 1 is also what comes back when no duplex is given. A
// speed of 2500 reads back as -1. Without an mtu option the MTU is 1500. The errno5 row fails with
// -1, leaving speed and duplex at 77.
INSTANTIATE_TEST_SUITE_P(Links, NetEthInfo,
                         testing::Values(EthInfoCase{"eth0,speed=1000,duplex=full,mtu=9000", 0,
                                                     1000, 1, 9000},
                                         EthInfoCase{"eth0,speed=100,duplex=half", 0, 100, 0, 1500},
                                         EthInfoCase{"eth0,speed=10", 0, 10, 1, 1500},
                                         EthInfoCase{"eth0,speed=2500", 0, -1, 1, 1500},
                                         // "Not supported" leaves speed and duplex as they were.
                                         EthInfoCase{"eth0,ethtool=unsupported", 0, 77, 77, 1500},
                                         EthInfoCase{"eth0,ethtool=errno5", -1, 77, 77, 0}));

// Reads the live MTU the simulator keeps in its board description, under section "net <name>" and
// key mtu. An unloadable file or a missing key yields the empty string, which never equals a
// number in the checks.
std::string LiveMtu(const Appliance& a, const std::string& name) {
    orbo::platform::BoardDescription board;
    std::string error;
    if (!board.Load(a.root().Path("/orbosim/board.conf"), &error)) return "";
    return board.GetOr("net " + name, "mtu", "");
}

// With the link slowed to 100, ORBONetMtuSet stores 9000 in orboinfo.conf but leaves the live MTU
// at 1500 and makes no kernel calls at all.
TEST(NetMtuSet, OnASlowLinkOnlyTheStoredValueChanges) {
    BoardSpec spec;
    spec.interfaces[1].speed = 100;
    Appliance a(spec);
    EXPECT_EQ(ORBONetMtuSet("9000", "eth0"), 0);
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "eth0_mtu"), "9000");
    EXPECT_EQ(LiveMtu(a, "eth0"), "1500");
    EXPECT_EQ(a.KernelCalls(), "");
}

// On the default board's link, both the stored value and the live MTU become 9000, and the query
// reads 9000 back.
TEST(NetMtuSet, OnAGigabitLinkTheInterfaceChangesToo) {
    Appliance a;
    EXPECT_EQ(ORBONetMtuSet("9000", "eth0"), 0);
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "eth0_mtu"), "9000");
    EXPECT_EQ(LiveMtu(a, "eth0"), "9000");
    EXPECT_EQ(ORBONetMtuGet("eth0"), 9000);
}

// When the link cannot be read, the value is stored anyway, the live MTU stays 1500, the call
// returns -1 and the EthInfo failure is logged. Storing therefore does not wait on the link query.
TEST(NetMtuSet, AnUnreadableLinkStoresTheValueAndReportsTheFailure) {
    BoardSpec spec;
    spec.interfaces[1].ethtool = "errno 5";
    Appliance a(spec);
    EXPECT_EQ(ORBONetMtuSet("4000", "eth0"), -1);
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "eth0_mtu"), "4000");
    EXPECT_EQ(LiveMtu(a, "eth0"), "1500");
    EXPECT_NE(a.SystemLog().find("Can not get EthInfo("), std::string::npos);
}

// Texts that are not an MTU: the live set refuses them, so nothing stores them either (the
// settings file would hand them to the live set at the next restore).
const char* const kNotAnMtu[] = {"",       "15x0",      "-1500",    "0",     "99999999999",
                                 "9000\"", "$(reboot)", "\"9000\"", " 9000", "9000\n"};

// Every text in kNotAnMtu is refused and the live MTU stays at 1500. The text 65536 is well-formed
// but is refused by the simulated driver, and 4000 is accepted and shows up in the board
// description.
TEST(NetMtuSet, LiveSetRefusesWhatIsNotANumber) {
    Appliance a;
    for (const char* mtu : kNotAnMtu) {
        EXPECT_EQ(ORBONetMtuSetLive(mtu, "eth0"), -1) << mtu;
    }
    EXPECT_EQ(LiveMtu(a, "eth0"), "1500");
    EXPECT_EQ(ORBONetMtuSetLive("65536", "eth0"), -1);  // the driver refuses it
    EXPECT_EQ(ORBONetMtuSetLive("4000", "eth0"), 0);
    EXPECT_EQ(LiveMtu(a, "eth0"), "4000");
}

// Keys take the form "<name>_mtu". bond0_mtu and eth1234_mtu, at 11 characters, fit; eth12345_mtu,
// at 12, does not. The last check shows that an overlong key is refused whole, not stored cut down
// to eth12345_mt.
TEST(NetMtuSet, StoredKeysMustFitWhole) {
    Appliance a;
    EXPECT_EQ(ORBONetMtuSetStored("9000", "bond0"), 0);
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "bond0_mtu"), "9000");
    EXPECT_EQ(ORBONetMtuSetStored("9000", "eth1234"), 0);  // "eth1234_mtu": 11 characters
    EXPECT_EQ(ORBONetMtuSetStored("9000", "eth12345"), -1);
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "eth12345_mt"), "");
}

// The slow link keeps the combined set on the stored path only. Each non-MTU text fails both
// calls, sets ERR_BAD_PARAMETERS on the stored set, and leaves orboinfo.conf byte-for-byte
// unchanged. The text 09000 is accepted and stored exactly as written, leading zero included.
TEST(NetMtuSet, StoredSetRefusesWhatTheLiveSetRefuses) {
    BoardSpec spec;
    spec.interfaces[1].speed = 100;
    Appliance a(spec);
    const std::string before = a.root().Read("/etc/orboinfo.conf");
    for (const char* mtu : kNotAnMtu) {
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(ORBONetMtuSetStored(mtu, "eth0"), -1) << mtu;
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS) << mtu;
        EXPECT_EQ(ORBONetMtuSet(mtu, "eth0"), -1) << mtu;
        EXPECT_EQ(a.root().Read("/etc/orboinfo.conf"), before) << mtu;
    }
    EXPECT_EQ(ORBONetMtuSetStored("09000", "eth0"), 0);  // the live set reads it as 9000
    EXPECT_EQ(a.Setting("/etc/orboinfo.conf", "eth0_mtu"), "09000");
}

}  // namespace
