// UPDTExecute and the command-line words it is given: values stay one word whatever they hold.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "appliance.h"
#include "execute.h"

namespace {

using orbo::test::Appliance;

TEST(Execute, ZeroOnlyForAZeroExitStatus) {
    Appliance a;
    EXPECT_EQ(UPDTExecute("true"), 0);
    EXPECT_EQ(UPDTExecute("false"), -1);
    EXPECT_EQ(UPDTExecute("exit 3"), -1);
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    std::string log = a.SystemLog();
    EXPECT_NE(log.find("failed to execute cmd=[false], ret = 1"), std::string::npos) << log;
    EXPECT_NE(log.find("failed to execute cmd=[exit 3], ret = 3"), std::string::npos) << log;
}

TEST(Execute, AShellEndedByASignalIsAFailure) {
    Appliance a;
    EXPECT_EQ(UPDTExecute("kill -9 $$"), -1);
    EXPECT_NE(a.SystemLog().find("ret = 137"), std::string::npos) << a.SystemLog();
}

TEST(Execute, CommandsRunWithTheRootsProgramsOnly) {
    Appliance a;
    // Under a simulated root the shell sees the root's bin and sbin folders only.
    const std::string& r = a.root().dir();
    std::string cmd = "test \"$PATH\" = " + UPDTShellWord(r + "/usr/sbin:" + r + "/usr/bin:" + r +
                                                           "/sbin:" + r + "/bin");
    EXPECT_EQ(UPDTExecute(cmd.c_str()), 0) << cmd;
}

// Folders whose names a shell would take apart: the value must stay one word.
class ExecuteQuoting : public testing::TestWithParam<std::string> {};

TEST_P(ExecuteQuoting, RmRemovesOnlyTheNamedFolder) {
    Appliance a;
    const std::string volume = GetParam();
    const std::string backup = volume + "/upd@te/b@ckup";
    a.root().Write(backup + "/part", "x");
    // What a mangled command line would reach instead.
    a.root().Write("/volume/keep", "x");
    a.root().Write("/vol/keep", "x");
    a.root().Write("/tmp/keep", "x");
    std::string cmd = UPDTShellPath("/bin/rm") + " -rf " + UPDTShellPath(backup);
    EXPECT_EQ(UPDTExecute(cmd.c_str()), 0) << cmd;
    EXPECT_FALSE(a.root().Exists(backup));
    EXPECT_TRUE(a.root().Exists(volume + "/upd@te"));
    EXPECT_TRUE(a.root().Exists("/volume/keep"));
    EXPECT_TRUE(a.root().Exists("/vol/keep"));
    EXPECT_TRUE(a.root().Exists("/tmp/keep"));
    EXPECT_FALSE(a.root().Exists("/pwned"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExecuteQuoting,
                         // Were a value not quoted, the shell would act inside the test's root.
                         testing::Values("/volume1", "/volume 1", "/vol\"ume", "/vol'ume",
                                         "/vol$(touch \"$ORBO_SYSROOT/pwned\")ume",
                                         "/vol`touch \"$ORBO_SYSROOT/pwned\"`",
                                         "/vol;rm -rf \"$ORBO_SYSROOT/volume\";x", "/vol\\ume",
                                         "/vol *"));

}  // namespace
