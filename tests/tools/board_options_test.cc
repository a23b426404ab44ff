// orbosim board's RAID, network and stand-in options: what they put into the simulated root,
// the values they refuse, and their help.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "orbo/board_desc.h"
#include "orbo_board.h"
#include "simboard.h"

namespace {

using orbo::sim::BoardSpec;
using orbo::sim::ParseBoardOptions;

// Parses the list as the tool does. A refused list fails the current test with the parser's
// message but still returns the spec as far as it was filled.
BoardSpec Parse(const std::vector<std::string>& args) {
    BoardSpec spec;
    std::string error;
    EXPECT_TRUE(ParseBoardOptions(args, &spec, &error)) << error;
    return spec;
}

// Loads the board description that the Appliance wrote into its root at /orbosim/board.conf; a
// load failure fails the test and returns what was read.
orbo::platform::BoardDescription Description(const orbo::test::Appliance& a) {
    orbo::platform::BoardDescription d;
    std::string error;
    EXPECT_TRUE(d.Load(a.root().Path("/orbosim/board.conf"), &error)) << error;
    return d;
}

// Builds a three-slot RAID 5 array with one member in_sync, one faulty and one spare with slot
// "none". The sync option's "10/200" is stored in the description as "10 200". The faulty sdb3,
// the second member listed, gets slot 1.
TEST(BoardOptions, RaidArrayWithMembers) {
    orbo::test::Appliance a(Parse({"--raid", "--md-level", "5", "--md-slots", "3", "--md-size-kb",
                                   "1000", "--md-member", "sda3=in_sync", "--md-member",
                                   "sdb3=faulty", "--md-member", "sdc3=spare:none", "--md-sync",
                                   "10/200"}));
    auto d = Description(a);
    EXPECT_EQ(d.GetOr("md0", "state", ""), "active");
    EXPECT_EQ(d.GetOr("md0", "level", ""), "5");
    EXPECT_EQ(d.GetOr("md0", "raid_disks", ""), "3");
    EXPECT_EQ(d.GetOr("md0", "size_kb", ""), "1000");
    EXPECT_EQ(d.GetOr("md0", "sync", ""), "10 200");
    EXPECT_EQ(a.root().Read("/sys/block/md0/md/dev-sdb3/state"), "faulty\n");
    EXPECT_EQ(a.root().Read("/sys/block/md0/md/dev-sdb3/slot"), "1\n");
    EXPECT_EQ(a.root().Read("/sys/block/md0/md/dev-sdc3/slot"), "none\n");
}

// Four cases: with no options there is no md0; --raid alone gives md0 with sda1 and sdb1 in_sync;
// --no-md overrides --raid; and --md-inactive makes an inactive md0 even without --raid.
TEST(BoardOptions, TheArrayFollowsRaidSupportUnlessToldOtherwise) {
    orbo::test::Appliance plain(Parse({}));
    EXPECT_FALSE(Description(plain).HasSection("md0"));
    EXPECT_FALSE(plain.root().Exists("/sys/block/md0"));

    orbo::test::Appliance raid(Parse({"--raid"}));
    EXPECT_TRUE(Description(raid).HasSection("md0"));
    EXPECT_EQ(raid.root().Read("/sys/block/md0/md/dev-sda1/state"), "in_sync\n");
    EXPECT_EQ(raid.root().Read("/sys/block/md0/md/dev-sdb1/state"), "in_sync\n");

    orbo::test::Appliance none(Parse({"--raid", "--no-md"}));
    EXPECT_FALSE(Description(none).HasSection("md0"));

    orbo::test::Appliance inactive(Parse({"--md-inactive"}));
    EXPECT_EQ(Description(inactive).GetOr("md0", "state", ""), "inactive");
}

// --bond0 makes bond0 a master and eth0 its slave. The --iface value is a name, then bare flags,
// then key=value pairs.
TEST(BoardOptions, InterfacesAndProcNetDev) {
    orbo::test::Appliance a(Parse({"--bond0", "--eth0-speed", "100", "--iface",
                                   "eth2,up,mtu=9000,ip=10.0.0.2,hw=00:11:32:aa:bb:cc"}));
    auto d = Description(a);
    EXPECT_EQ(d.GetOr("net bond0", "flags", ""), "up running broadcast multicast master");
    EXPECT_EQ(d.GetOr("net eth0", "flags", ""), "up running broadcast multicast slave");
    EXPECT_EQ(d.GetOr("net eth0", "speed", ""), "100");
    EXPECT_EQ(d.GetOr("net eth2", "flags", ""), "up");
    EXPECT_EQ(d.GetOr("net eth2", "mtu", ""), "9000");
    EXPECT_EQ(d.GetOr("net eth2", "hwaddr", ""), "00:11:32:aa:bb:cc");
    std::string proc = a.root().Read("/proc/net/dev");
    std::vector<std::string> names;
    // pos starts just past the second newline. Each later line reads "  name: counters", and the
    // name is the text before the colon with leading blanks stripped. The expected order puts the
    // added eth2 after the built-in lo, eth0, eth1 and bond0.
    size_t pos = proc.find('\n', proc.find('\n') + 1) + 1;  // after the two header lines
    while (pos < proc.size()) {
        size_t colon = proc.find(':', pos);
        std::string name = proc.substr(pos, colon - pos);
        names.push_back(name.substr(name.find_first_not_of(' ')));
        pos = proc.find('\n', pos) + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "eth0", "eth1", "bond0", "eth2"}));
}

TEST(BoardOptions, AStandInCanActDuringARun) {
    orbo::test::Appliance a;
    BoardSpec spec = Parse({"--standin-run", "sfdisk=touch '" + a.root().Path("/sfdisk-ran") + "'"});
    a.Rebuild(spec);
    unsigned long long start = 0;
    unsigned int type = 0;
    EXPECT_EQ(ORBODiskPartitionGet(1, "/dev/hda", &start, &type), 4980087);  // still answers
    EXPECT_EQ(start, 63u);
    EXPECT_TRUE(a.root().Exists("/sfdisk-ran"));
}

TEST(BoardOptions, BadValuesAreRefused) {
    // Includes the range edges: 0 and 27 slots are refused, a 16-character interface name is
    // refused, and --md-level with no value is refused.
    const std::vector<std::vector<std::string>> bad = {
        {"--md-level", "x"},           {"--md-slots", "0"},
        {"--md-slots", "27"},          {"--md-size-kb", "-1"},
        {"--md-member", "sda1"},       {"--md-member", "=in_sync"},
        {"--md-member", "a/b=in_sync"}, {"--md-member", "sda1=spare:"},
        {"--md-sync", "sometimes"},    {"--iface", ""},
        {"--iface", "eth0,speedy"},    {"--iface", "eth0,mtu=big"},
        {"--iface", "a_name_of_16_chr"}, {"--iface", "eth0,ip=300.1.1.1"},
        {"--iface", "eth0,hw=00:11"},  {"--no-iface", "eth7"},
        {"--eth0-speed", "0"},         {"--standin-run", "sfdisk"},
        {"--standin-run", "=x"},       {"--md-level"}};
    for (const auto& args : bad) {
        BoardSpec spec;
        std::string error;
        // Prints the first two arguments so the failing case can be identified.
        EXPECT_FALSE(ParseBoardOptions(args, &spec, &error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(error.empty());
    }
}

TEST(BoardOptions, HelpDocumentsTheRaidNetworkAndStandInOptions) {
    std::string help = orbo::sim::BoardHelp();
    for (const char* word : {"--no-md", "--md-inactive", "--md-level", "--md-slots", "--md-size-kb",
                             "--md-member", "--md-sync", "[md0]", "--iface", "--no-iface",
                             "--eth0-speed", "--bond0", "[net NAME]", "/proc/net/dev",
                             "--standin-run", "NAME.run"}) {
        // Each option and section name must appear somewhere in the help text as a substring.
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

}  // namespace
