// The system root: path resolution and shell quoting.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "orbo/platform.h"
#include "orbo/shell.h"
#include "orbo/sysroot.h"
#include "temp_root.h"

namespace {

using orbo::sysroot::Resolve;
using orbo::sysroot::ShellQuote;

TEST(Sysroot, HostRootChangesNothing) {
    // With no ORBO_SYSROOT, the reset state treats the host as the root and paths pass through
    // unchanged.
    unsetenv("ORBO_SYSROOT");
    orbo::platform::ResetForTesting();
    EXPECT_TRUE(orbo::sysroot::IsHostRoot());
    EXPECT_EQ(Resolve("/etc/orboinfo.conf"), "/etc/orboinfo.conf");
    EXPECT_EQ(Resolve("VERSION"), "VERSION");
}

TEST(Sysroot, ResolvesAbsolutePathsOnce) {
    orbo::test::TempRoot root;
    const std::string& r = root.dir();
    // The temporary root is what Root() reports for this test.
    EXPECT_EQ(orbo::sysroot::Root(), r);
    // Absolute paths get the root prefixed; relative and empty paths are returned as given.
    EXPECT_EQ(Resolve("/etc/orboinfo.conf"), r + "/etc/orboinfo.conf");
    EXPECT_EQ(Resolve("/"), r + "/");
    EXPECT_EQ(Resolve("relative/file"), "relative/file");
    EXPECT_EQ(Resolve(""), "");
    // Real paths inside the root (from getcwd, say) are not resolved again ...
    EXPECT_EQ(Resolve(r + "/volume1/upd@te"), r + "/volume1/upd@te");
    EXPECT_EQ(Resolve(r), r);
    // ... but a sibling whose name merely starts like the root is an appliance path.
    EXPECT_EQ(Resolve(r + "x/file"), r + r + "x/file");
}

TEST(Sysroot, TrailingSlashOfTheRootIsDropped) {
    orbo::test::TempRoot root;
    // Both trailing slashes are stripped from the configured root.
    setenv("ORBO_SYSROOT", (root.dir() + "//").c_str(), 1);
    orbo::sysroot::ResetForTesting();
    EXPECT_EQ(orbo::sysroot::Root(), root.dir());
}

struct QuoteCase {
    const char* in;
    const char* out;
};

TEST(Sysroot, ShellQuoteKeepsOrdinaryValuesAndQuotesTheRest) {
    const QuoteCase cases[] = {
        {"/volume1/upd@te/b@ckup", "/volume1/upd@te/b@ckup"},
        {"hda1.tgz", "hda1.tgz"},
        {"-rf", "-rf"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"x\"y", "\"x\\\"y\""},
        {"$(reboot)", "\"\\$(reboot)\""},
        {"`id`", "\"\\`id\\`\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"semi;colon", "\"semi;colon\""},
        {"new\nline", "\"new\nline\""},
        {"it's", "\"it's\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.in), c.out) << c.in;
}

TEST(Sysroot, QuotedValuesReachTheCommandAsOneWordUnchanged) {
    orbo::test::TempRoot root;
    const std::string nasty[] = {"a b", "x\"y", "$(touch hacked)", "`touch hacked`", "back\\slash",
                                 "semi;touch hacked", "it's", "new\nline", "*", "~", ""};
    for (const std::string& v : nasty) {
        std::string out = root.dir() + "/out";
        // printf prints each argument followed by |, so one unchanged word gives exactly v
        // followed by |.
        std::string cmd = "printf '%s|' " + ShellQuote(v) + " > " + ShellQuote(out);
        ASSERT_EQ(orbo::shell::Run(cmd), 0) << v;
        EXPECT_EQ(orbo::test::ReadFile(out), v + "|") << v;
    }
    // No command substitution or ; in the values ran a touch.
    EXPECT_FALSE(root.Exists("/hacked"));
}

TEST(Sysroot, ShellCommandsSeeOnlyTheRootsPrograms) {
    orbo::test::TempRoot root;
    root.Write("/bin/only-here", "#!/bin/sh\necho from-root\n", 0755);
    orbo::shell::Pipe pipe;
    // only-here exists only under the root's /bin.
    ASSERT_TRUE(pipe.Open("only-here; echo \"$PATH\""));
    char line[512];
    ASSERT_NE(fgets(line, sizeof line, pipe.Stream()), nullptr);
    EXPECT_STREQ(line, "from-root\n");
    ASSERT_NE(fgets(line, sizeof line, pipe.Stream()), nullptr);
    std::string path(line);
    EXPECT_EQ(path, orbo::sysroot::ShellPath() + "\n");
    // The first /usr/bin: in PATH is the one behind the root prefix, so no host /usr/bin comes
    // before it.
    EXPECT_EQ(path.find("/usr/bin:"), path.find(root.dir() + "/usr/bin:") + root.dir().size());
    EXPECT_EQ(pipe.Close(), 0);
}

}  // namespace
