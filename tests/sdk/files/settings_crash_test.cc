// A writer killed at any moment leaves the settings file either as it was or as it was meant
// to become, never half-written; the temporary files a killed writer leaves behind are removed
// by the next locked write.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "oblib_file.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

constexpr int kPadKeys = 300;

std::string Padding() {
    std::string s;
    for (int i = 0; i < kPadKeys; ++i) {
        s += "setting" + std::to_string(i) + "=\"" +
             std::string(40, static_cast<char>('a' + i % 26)) + "\"\n";
    }
    return s;
}

std::string Render(long generation) {
    return Padding() + "generation=\"" + std::to_string(generation) + "\"\n";
}

int Temporaries(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("orboinfo.conf.", 0) == 0) ++n;
    }
    return n;
}

TEST(SettingsCrash, KilledWriterLeavesOldOrNewFile) {
    TempRoot root;
    root.Write("/etc/orboinfo.conf", Render(0));
    std::mt19937 rng(20261216);
    long last_seen = 0;
    for (int round = 0; round < 40; ++round) {
        pid_t child = fork();
        if (child == 0) {
            for (long g = last_seen + 1;; ++g) {
                ORBOINFOSetKeyValue("generation", std::to_string(g).c_str());
            }
        }
        usleep(static_cast<useconds_t>(rng() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        std::string content = root.Read("/etc/orboinfo.conf");
        char value[32] = "";
        ASSERT_GT(OBLIBFileGetKeyValue("/etc/orboinfo.conf", "generation", value, sizeof value, 0),
                  0)
            << "round " << round;
        long g = std::stol(value);
        ASSERT_EQ(content, Render(g)) << "round " << round;
        ASSERT_GE(g, last_seen);
        last_seen = g;
    }
    // The next locked write clears whatever temporaries the killed writers left.
    ASSERT_EQ(ORBOINFOSetKeyValue("generation", "final"), 0);
    EXPECT_EQ(Temporaries(root.Path("/etc")), 0);
    EXPECT_EQ(root.Read("/etc/orboinfo.conf"), Padding() + "generation=\"final\"\n");
}

// A writer remembers the folder as it left it and reads it again only once it changed: a
// temporary file left there after its last write is still removed by its next one.
TEST(SettingsCrash, ALeftoverMadeAfterTheLastWriteIsRemovedByTheNext) {
    TempRoot root;
    root.Write("/etc/orboinfo.conf", Render(0));
    ASSERT_EQ(ORBOINFOSetKeyValue("generation", "1"), 0);
    root.Write("/etc/orboinfo.conf.Ab12Cd", "half");
    // The file clock may not have moved since the write: the folder is given a time of its own.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root.Path("/etc").c_str(), times, 0), 0);
    ASSERT_EQ(ORBOINFOSetKeyValue("generation", "2"), 0);
    EXPECT_EQ(Temporaries(root.Path("/etc")), 0);
    EXPECT_EQ(root.Read("/etc/orboinfo.conf"), Render(2));
}

}  // namespace
