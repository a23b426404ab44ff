// The simulator backend: chosen by the board description, answers from it.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "orbo/platform.h"
#include "simboard.h"
#include "temp_root.h"

namespace {

using orbo::platform::Get;

// Each test gets its own TempRoot, and Build writes a simulated board into it.
class SimBackend : public testing::Test {
protected:
    void Build(orbo::sim::BoardSpec spec) {
        std::string error;
        ASSERT_TRUE(orbo::sim::BuildBoard(root_.dir(), spec, &error)) << error;
        // The reset makes the next Get() choose its backend again, so it sees the board just
        // built.
        orbo::platform::ResetForTesting();
    }
    // The simulator appends one line per answered system call to this log.
    std::string Calls() const { return root_.Read("/orbosim/calls.log"); }
    orbo::test::TempRoot root_;
};

TEST_F(SimBackend, ChosenOnlyWhenTheRootHoldsABoard) {
    // Before Build the root holds no board, so the Linux backend is used and Board() is null.
    EXPECT_STREQ(Get().Name(), "linux");
    EXPECT_EQ(Get().Board(), nullptr);
    Build({});
    EXPECT_STREQ(Get().Name(), "simulator");
    ASSERT_NE(Get().Board(), nullptr);
}

TEST_F(SimBackend, Uptime) {
    orbo::sim::BoardSpec spec;
    spec.uptime = 301;
    Build(spec);
    double up = 0;
    ASSERT_EQ(Get().Uptime(&up), 0);
    EXPECT_EQ(up, 301);
    // An uptime of -1 in the spec makes Uptime fail with -1.
    spec.uptime = -1;
    Build(spec);
    EXPECT_EQ(Get().Uptime(&up), -1);
}

struct CallCase {
    const char* setting;
    int result;
    int err;
    const char* recorded;
};

TEST_F(SimBackend, DriverBufferCall) {
    // "present" succeeds, "absent" fails with ENOSYS (38), and "errno N" fails with that errno.
    // Each call is logged as "syscall 405 <argument> -> <outcome>", where 1 is the argument
    // passed.
    const CallCase cases[] = {{"present", 0, 0, "syscall 405 1 -> 0\n"},
                              {"absent", -1, ENOSYS, "syscall 405 1 -> errno 38\n"},
                              {"errno 12", -1, ENOMEM, "syscall 405 1 -> errno 12\n"}};
    for (const auto& c : cases) {
        orbo::sim::BoardSpec spec;
        spec.driver_buffer_call = c.setting;
        Build(spec);
        // The log is removed after Build, so it holds only the call made below.
        std::remove(root_.Path("/orbosim/calls.log").c_str());
        errno = 0;
        EXPECT_EQ(Get().MtdDriverBufferCall(1), c.result) << c.setting;
        // errno is meaningful only when the call failed.
        if (c.result != 0) {
            EXPECT_EQ(errno, c.err) << c.setting;
        }
        EXPECT_EQ(Calls(), c.recorded);
    }
}

TEST_F(SimBackend, FlashTypeCall) {
    orbo::sim::BoardSpec spec;
    spec.flash_kind = "msys";
    Build(spec);
    uint32_t word = 0;
    ASSERT_EQ(Get().FlashTypeCall(&word), 0);
    // Bit 0 of the word is set for msys flash and clear for redboot.
    EXPECT_EQ(word & 1u, 1u);
    spec.flash_kind = "redboot";
    Build(spec);
    ASSERT_EQ(Get().FlashTypeCall(&word), 0);
    EXPECT_EQ(word & 1u, 0u);
    // A flash_type_call setting of "errno 5" takes precedence over flash_kind: the call fails with
    // EIO (5).
    spec.flash_type_call = "errno 5";
    Build(spec);
    EXPECT_EQ(Get().FlashTypeCall(&word), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(SimBackend, FileSystemStatistics) {
    orbo::sim::BoardSpec spec;
    spec.writeable_free_kb = 1023;
    Build(spec);
    orbo::platform::FsStats st;
    ASSERT_EQ(Get().FsStat("/writeable", &st), 0);
    EXPECT_EQ(st.free_bytes, 1023u * 1024);
    // Any path under /writeable reports the configured free space: 1023 KiB is 1047552 bytes.
    ASSERT_EQ(Get().FsStat("/writeable/sub/dir", &st), 0);
    EXPECT_EQ(st.free_bytes, 1023u * 1024);
    // Another path: the host's statistics of the folder in the root.
    ASSERT_EQ(Get().FsStat("/writeable2", &st), -1);
    ASSERT_EQ(Get().FsStat("/volume1", &st), 0);
    EXPECT_GT(st.total_bytes, 0u);
}

TEST_F(SimBackend, SystemLogGoesToTheRootsMessages) {
    Build({});
    // Each message line holds a priority word ("err ", "debug ") and, after ": ", the formatted
    // text.
    orbo::platform::Logf(orbo::platform::kLogErr, "%s(%d): fail to chdir, errno = %d", "main", 12, 2);
    orbo::platform::Logf(orbo::platform::kLogDebug, "number of partitions = [%d]", 8);
    std::string log = root_.Read("/var/log/messages");
    EXPECT_NE(log.find("err "), std::string::npos);
    EXPECT_NE(log.find(": main(12): fail to chdir, errno = 2\n"), std::string::npos);
    EXPECT_NE(log.find("debug "), std::string::npos);
    EXPECT_NE(log.find("number of partitions = [8]\n"), std::string::npos);
    // Long lines are logged whole.
    std::string big(5000, 'x');
    orbo::platform::Logf(orbo::platform::kLogWarning, "%s", big.c_str());
    // The file is read again because the earlier read was taken before this line was logged.
    EXPECT_NE(root_.Read("/var/log/messages").find(big + "\n"), std::string::npos);
}

}  // namespace
