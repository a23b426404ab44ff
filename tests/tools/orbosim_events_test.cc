// orbosim events: a unit's event log printed oldest first.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "orbo/platform.h"
#include "orbo_log.h"
#include "run_orbosim.h"
#include "temp_root.h"

namespace {

using orbo::test::Orbosim;

class OrbosimEvents : public testing::Test {
  protected:
    // Events record USERNAME as their user, and TZ is fixed to UTC. root is created before each
    // test, so the library writes the log into it.
    void SetUp() override {
        setenv("USERNAME", "operator", 1);
        setenv("TZ", "UTC0", 1);
    }
    void TearDown() override { unsetenv("USERNAME"); }
    orbo::test::TempRoot root;
};

TEST_F(OrbosimEvents, PrintsEventsOldestFirstPerClass) {
    ASSERT_EQ(ORBOLogSet1(1, 1, 0x11800E02, "first", "a\tb", nullptr, ""), 0);
    ASSERT_EQ(ORBOLogSet1(1, 1, 0x11800602, "second", "x", "y", "z"), 0);
    ASSERT_EQ(ORBOLogSet1(3, 1, 7, "conn", "c", "c", "c"), 0);
    // program_invocation_short_name is the GNU global holding this test binary's name, which the
    // log records as the program.
    const std::string prog = program_invocation_short_name;

    auto r = Orbosim("events " + root.dir());
    ASSERT_EQ(r.status, 0) << r.out;
    // Fields are tab-separated. The tab inside "a\tb" is printed as \x09, the null field is
    // printed empty, and the empty-string field is printed as a single blank.
    const size_t first = r.out.find("\t" + prog + "\toperator\t0x11800E02\tfirst\ta\\x09b\t\t \n");
    const size_t second = r.out.find("\t" + prog + "\toperator\t0x11800602\tsecond\tx\ty\tz\n");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(second, std::string::npos) << r.out;
    EXPECT_LT(first, second);
    EXPECT_EQ(r.out.find("conn"), std::string::npos);

    r = Orbosim("events " + root.dir() + " --class 3");
    ASSERT_EQ(r.status, 0) << r.out;
    // With --class 3 the other log is printed, and the event code appears as eight hex digits.
    EXPECT_NE(r.out.find("\t0x00000007\tconn\tc\tc\tc\n"), std::string::npos) << r.out;
}

TEST_F(OrbosimEvents, ReportsMissingOrDamagedLogsAndBadUsage) {
    // A missing log exits with 1, and so does a 16-byte header with no records. A missing root or
    // class 4 is a usage error and exits with 2.
    EXPECT_EQ(Orbosim("events " + root.dir()).status, 1);
    root.Write("/var/log/orbosys.log", std::string("ORBO\0\0\0\0\x40\0\0\0\x10\0\0\0", 16));
    EXPECT_EQ(Orbosim("events " + root.dir()).status, 1);
    EXPECT_EQ(Orbosim("events").status, 2);
    EXPECT_EQ(Orbosim("events " + root.dir() + " --class 4").status, 2);
    EXPECT_EQ(Orbosim("events --help").status, 0);
}

}  // namespace
