// The direction of use between the parts of the tree, read from the sources' includes: the
// library's areas use only areas below them (or beside them, for the account databases) and
// never another area's private helpers (<area>/internal/); the platform layer uses nothing of
// the library, the library nothing of the updater, and the help search neither of them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = ORBO_SOURCE_DIR;

// The areas of sdk/src, lowest first. Areas of one level may use each other: a change to an
// account is carried into the groups and shares that name it, and back.
const std::vector<std::vector<std::string>> kLevels = {
    {"base"},
    {"text"},
    {"files"},
    {"board"},
    {"net"},
    {"records"},
    {"passwd"},
    {"schedule"},
    {"fetchvane"},
    {"backup"},
    {"accounts", "users", "groups", "shares"},
    {"logs"},
};

// The area each public header belongs to.
const std::map<std::string, std::string> kHeaderArea = {
    {"oblib.h", "base"},
    {"orbo_api.h", "base"},
    {"oblib_error.h", "base"},
    {"oblib_string.h", "text"},
    {"oblib_unicode.h", "text"},
    {"oblib_file.h", "files"},
    {"oblib_file_line.h", "files"},
    {"orbo_board.h", "board"},
    {"orbo_raid.h", "board"},
    {"orbo_net.h", "net"},
    {"orbo_bdb.h", "records"},
    {"orbo_passwd.h", "passwd"},
    {"orbo_schedule.h", "schedule"},
    {"orbo_fetchvane.h", "fetchvane"},
    {"orbo_backup.h", "backup"},
    {"orbo_user.h", "users"},
    {"orbo_group.h", "groups"},
    {"orbo_share.h", "shares"},
    {"orbo_log.h", "logs"},
};

int Level(const std::string& area) {
    for (size_t i = 0; i < kLevels.size(); ++i) {
        if (std::find(kLevels[i].begin(), kLevels[i].end(), area) != kLevels[i].end()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The quoted includes of a source file.
std::vector<std::string> QuotedIncludes(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    const std::string prefix = "#include \"";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t end = line.find('"', prefix.size());
        if (end != std::string::npos)
            out.push_back(line.substr(prefix.size(), end - prefix.size()));
    }
    return out;
}

bool IsSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".cc" || ext == ".h" || ext == ".c";
}

std::vector<fs::path> SourcesBelow(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && IsSource(e.path())) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Rel(const fs::path& p) {
    return fs::relative(p, kSource).string();
}

TEST(Layout, EveryPublicHeaderBelongsToAnArea) {
    for (const auto& e : fs::directory_iterator(kSource / "sdk/include")) {
        const std::string name = e.path().filename().string();
        const auto it = kHeaderArea.find(name);
        ASSERT_NE(it, kHeaderArea.end()) << name << " has no area: add it to the table";
        EXPECT_GE(Level(it->second), 0) << name;
    }
}

TEST(Layout, TheLibraryHasOneFolderPerAreaAndNoLooseSources) {
    for (const auto& e : fs::directory_iterator(kSource / "sdk/src")) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(e.is_directory()) << "sdk/src/" << name << " lies outside every area";
        if (e.is_directory()) {
            EXPECT_GE(Level(name), 0) << "sdk/src/" << name << " is no area";
        }
    }
}

TEST(Layout, AnAreaUsesOnlyAreasBelowItAndNoOtherAreasPrivateHelpers) {
    for (const auto& e : fs::directory_iterator(kSource / "sdk/src")) {
        if (!e.is_directory()) continue;
        const std::string area = e.path().filename().string();
        const int level = Level(area);
        for (const fs::path& file : SourcesBelow(e.path())) {
            for (const std::string& inc : QuotedIncludes(file)) {
                if (inc.rfind("orbo/", 0) == 0) continue;  // the platform layer
                std::string used;
                const size_t slash = inc.find('/');
                if (slash == std::string::npos) {
                    const auto it = kHeaderArea.find(inc);
                    if (it == kHeaderArea.end()) {
                        ADD_FAILURE() << Rel(file) << " includes \"" << inc
                                      << "\", which is no header of the library";
                        continue;
                    }
                    used = it->second;
                } else {
                    used = inc.substr(0, slash);
                    if (Level(used) < 0) {
                        ADD_FAILURE()
                            << Rel(file) << " includes \"" << inc << "\" from outside the library";
                        continue;
                    }
                    if (used != area && inc.find("/internal/") != std::string::npos) {
                        ADD_FAILURE() << Rel(file) << " reaches into " << used
                                      << "'s private helpers: \"" << inc << "\"";
                    }
                }
                EXPECT_LE(Level(used), level) << Rel(file) << " (area " << area << ") uses " << used
                                              << ", an area above it, through \"" << inc << "\"";
            }
        }
    }
}

// The names by which a source reaches the library: its public headers and its areas.
bool NamesTheLibrary(const std::string& inc) {
    if (kHeaderArea.count(inc) != 0) return true;
    const size_t slash = inc.find('/');
    return slash != std::string::npos && Level(inc.substr(0, slash)) >= 0;
}

TEST(Layout, PlatformBelowTheLibraryBelowTheUpdaterAndTheHelpSearchAlone) {
    for (const fs::path& file : SourcesBelow(kSource / "platform")) {
        for (const std::string& inc : QuotedIncludes(file)) {
            EXPECT_FALSE(NamesTheLibrary(inc))
                << Rel(file) << " (platform) uses the library: \"" << inc << "\"";
        }
    }
    // The updater's headers, as its sources name them (from updater/src).
    std::set<std::string> updater_headers;
    for (const fs::path& file : SourcesBelow(kSource / "updater/src")) {
        if (file.extension() == ".h") {
            updater_headers.insert(fs::relative(file, kSource / "updater/src").string());
        }
    }
    for (const fs::path& file : SourcesBelow(kSource / "sdk")) {
        for (const std::string& inc : QuotedIncludes(file)) {
            EXPECT_EQ(updater_headers.count(inc), 0u)
                << Rel(file) << " (library) uses the updater: \"" << inc << "\"";
        }
    }
    for (const fs::path& file : SourcesBelow(kSource / "helpsearch")) {
        for (const std::string& inc : QuotedIncludes(file)) {
            EXPECT_FALSE(NamesTheLibrary(inc) || inc.rfind("orbo/", 0) == 0)
                << Rel(file) << " (help search) uses the library or the platform: \"" << inc
                << "\"";
        }
    }
}

}  // namespace
