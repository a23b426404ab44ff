// End-to-end tests of the helpsearch program: it runs as a process against help indexes built
// at test time (from the pages in this folder) inside a temporary system root, and what it
// prints is checked by parsing the JSON (also with jq when installed), by exact text where the
// layout matters, and against what Xapian's own quest tool finds on the same indexes.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <xapian.h>

#include "emulator.h"
#include "help_indexer.h"
#include "run_program.h"
#include "temp_root.h"

namespace orbo::test {
namespace {

using Ids = std::vector<std::string>;

constexpr char kProgram[] = HELPSEARCH_PROGRAM;
constexpr char kIndexFolder[] = "/usr/orbo/orboman/webman/indexdb/";

// The help indexes the tests build, with the stemmer the help indexer uses for each.
const std::map<std::string, std::string> kIndexedLanguages = {
    {"enu", "english"}, {"ger", "german"}, {"fre", "french"}};

void BuildIndexes(const TempRoot& root, const std::vector<std::string>& codes) {
    for (const std::string& code : codes) {
        WriteHelpIndex(root.Path(kIndexFolder + code), kIndexedLanguages.at(code),
                       LoadHelpPages(std::string(HELPSEARCH_PAGES) + "/" + code));
    }
}

ProgramRun RunHelpsearch(const std::vector<std::string>& args,
                         const std::string& stdout_path = "") {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(EmulatedArgv(argv), stdout_path);
}

// The identifiers of a result document, checking its shape on the way: an object with exactly
// "items" (objects with exactly a string "id") and "total" (an unsigned count of the items).
Ids ParseResult(const std::string& text) {
    Json::Value doc;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &doc, &errors)) {
        ADD_FAILURE() << "not JSON: " << errors << "\n" << text;
        return {};
    }
    EXPECT_TRUE(doc.isObject());
    EXPECT_EQ(doc.getMemberNames(), (std::vector<std::string>{"items", "total"}));
    EXPECT_TRUE(doc["items"].isArray());
    EXPECT_TRUE(doc["total"].isUInt());
    EXPECT_EQ(doc["total"].asUInt(), doc["items"].size());
    Ids ids;
    for (const Json::Value& item : doc["items"]) {
        EXPECT_EQ(item.getMemberNames(), std::vector<std::string>{"id"});
        EXPECT_TRUE(item["id"].isString());
        ids.push_back(item["id"].asString());
    }
    return ids;
}

// Checks the same result document with jq, when it is installed: same shape, same identifiers.
void CheckWithJq(const TempRoot& root, const std::string& text, const Ids& ids) {
    if (!ProgramOnPath("jq")) return;
    const std::string file = root.Path("/tmp/result.json");
    WriteFile(file, text);
    const ProgramRun shape = RunProgram(
        {"jq", "-e",
         "(keys == [\"items\", \"total\"]) and (.total == (.items | length)) and "
         "all(.items[]; keys == [\"id\"] and (.id | type) == \"string\")",
         file});
    EXPECT_EQ(shape.status, 0) << shape.out << shape.err;
    const ProgramRun listed = RunProgram({"jq", "-r", ".items[].id", file});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::string expected;
    for (const std::string& id : ids) expected += id + "\n";
    EXPECT_EQ(listed.out, expected);
}

class HelpsearchProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempRoot();
        BuildIndexes(*root_, {"enu", "ger", "fre"});
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static TempRoot* root_;
};

TempRoot* HelpsearchProgram::root_ = nullptr;

// --- Searches ---------------------------------------------------------------------------------

TEST_F(HelpsearchProgram, PrintsTheIdentifiersOfMatchingPages) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        Ids ids;
    } cases[] = {
        {"German stemmer: 'freigaben' finds the German pages about 'Freigabe'",
         {"ger", "10", "freigaben"},
         {"share_create", "share_nfs", "share_permissions", "snapshot_restore"}},
        {"a German search also covers the English pages",
         {"ger", "10", "iscsi"},
         {"iscsi_target"}},
        {"at most 5; a page in both languages is listed for each",
         {"ger", "5", "raid"},
         {"raid_overview", "raid_overview", "disk_health", "raid_repair", "raid_repair"}},
        {"limit 0 means 10; English pages only",
         {"enu", "0", "nas"},
         {"firmware_update", "backup_overview", "time_settings", "power_schedule", "email_alerts",
          "network_dhcp", "network_interface", "ups_support", "user_create", "raid_repair"}},
        {"a limit that is not a number means 10",
         {"enu", "many", "nas"},
         {"firmware_update", "backup_overview", "time_settings", "power_schedule", "email_alerts",
          "network_dhcp", "network_interface", "ups_support", "user_create", "raid_repair"}},
        {"an English search does not see the German pages", {"enu", "10", "freigabe"}, {}},
        {"no match", {"ger", "10", "zzzyx"}, {}},
        {"only through the partial last word", {"enu", "10", "firmw"}, {"firmware_update"}},
        {"the partial word finds a page in both languages: listed once",
         {"ger", "10", "firmw"},
         {"firmware_update"}},
        {"pages of both searches once, at their main position, then partial-only pages",
         {"enu", "10", "restore snapsh"},
         {"snapshot_restore", "backup_restore", "snapshot_schedule"}},
        {"query words are joined with spaces",
         {"enu", "10", "restore", "snapsh"},
         {"snapshot_restore", "backup_restore", "snapshot_schedule"}},
        {"the limit also bounds the combined list",
         {"enu", "2", "restore snapsh"},
         {"snapshot_restore", "backup_restore"}},
        {"a page without an id contributes nothing",
         {"enu", "10", "changelog"},
         {"firmware_update"}},
        {"French stemmer: 'copier' finds 'copie', and 'copy' on an English page",
         {"fre", "10", "copier"},
         {"backup_overview", "backup_restore"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunHelpsearch(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ParseResult(run.out), c.ids);
        CheckWithJq(*root_, run.out, c.ids);
    }
}

TEST_F(HelpsearchProgram, WritesTheStyledJsonLayout) {
    const ProgramRun found = RunHelpsearch({"enu", "5", "firmw"});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out,
              "{\n"
              "   \"items\" : [\n"
              "      {\n"
              "         \"id\" : \"firmware_update\"\n"
              "      }\n"
              "   ],\n"
              "   \"total\" : 1\n"
              "}\n");
    const ProgramRun none = RunHelpsearch({"ger", "5", "zzzyx"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "{\n   \"items\" : [],\n   \"total\" : 0\n}\n");
}

// --- Refusals and failures --------------------------------------------------------------------

TEST_F(HelpsearchProgram, RefusesBadCommandLines) {
    const std::string usage = std::string("Usage: ") + kProgram + " lang limit query...\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"enu"}, usage},
        {{"enu", "5"}, usage},
        {{"xx", "5"}, usage},  // too few words is found before the language
        {{"xx", "5", "raid"}, "FATAL: language xx not found\n"},
        {{"ENU", "5", "raid"}, "FATAL: language ENU not found\n"},
        {{"", "5", "raid"}, "FATAL: language  not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProgramRun run = RunHelpsearch(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// The description Xapian gives for opening the index at `path`.
std::string OpeningError(const std::string& path) {
    try {
        Xapian::Database db(path);
    } catch (const Xapian::Error& e) {
        return e.get_description();
    }
    ADD_FAILURE() << path << " opened";
    return "";
}

TEST_F(HelpsearchProgram, ReportsAMissingIndexOnStandardError) {
    // Danish is a known language, but no Danish index was built.
    const ProgramRun run = RunHelpsearch({"dan", "5", "raid"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, OpeningError(root_->Path(std::string(kIndexFolder) + "dan")) + "\n");
}

TEST(HelpsearchWithoutEnglish, ReportsTheMissingEnglishIndex) {
    TempRoot root;  // a root of its own, with only the German index
    BuildIndexes(root, {"ger"});
    const ProgramRun run = RunHelpsearch({"ger", "5", "raid"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, OpeningError(root.Path(std::string(kIndexFolder) + "enu")) + "\n");
}

TEST_F(HelpsearchProgram, FailsWhenTheResultCannotBeWritten) {
    const ProgramRun run = RunHelpsearch({"enu", "5", "raid"}, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err, "");
}

// --- Against Xapian's quest -------------------------------------------------------------------

// True for quest's line "docid: [weight]" that starts a document of the result set.
bool IsQuestDocumentLine(const std::string& line) {
    const size_t colon = line.find(": [");
    return colon > 0 && colon != std::string::npos &&
           line.find_first_not_of("0123456789") == colon && line.back() == ']';
}

// The documents quest printed, each its document data, in rank order. quest prints "MSet:",
// then for each document a line "docid: [weight]" followed by the data and a newline.
std::vector<std::string> QuestDocuments(const std::string& output) {
    std::vector<std::string> docs;
    const size_t mset = output.find("\nMSet:\n");
    if (mset == std::string::npos) {
        ADD_FAILURE() << "unexpected quest output:\n" << output;
        return docs;
    }
    std::istringstream lines(output.substr(mset + 7));
    std::string line;
    while (std::getline(lines, line)) {
        if (IsQuestDocumentLine(line)) {
            docs.emplace_back();
        } else if (!docs.empty()) {
            docs.back() += line + "\n";
        }
    }
    return docs;
}

// The "id" of a document's data as the web manager's pages define it: the first key=value line
// whose key is "id".
std::optional<std::string> IdOf(const std::string& data) {
    std::istringstream lines(data);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("id=", 0) == 0) return line.substr(3);
    }
    return std::nullopt;
}

// quest drops a few common English words ("and", "or", "the" and the like) from queries, and
// helpsearch does not: the queries here avoid them.
TEST_F(HelpsearchProgram, FindsWhatQuestFindsCombinedByTheSearchRule) {
    if (!ProgramOnPath("quest")) GTEST_SKIP() << "quest (xapian-tools) is not installed";
    const struct {
        const char* lang;
        unsigned limit;
        const char* query;
    } cases[] = {
        {"enu", 10, "restore snapsh"},
        {"enu", 10, "backup NOT schedule"},
        {"enu", 10, "raid XOR disk"},
        {"enu", 10, "\"shared folder\" permi"},
        {"enu", 10, "disk -raid"},
        {"enu", 10, "+volume sna"},
        {"enu", 3, "nas"},
        {"enu", 10, "nas netw"},
        {"ger", 5, "raid"},
        {"ger", 10, "festplatte rai"},
        {"ger", 10, "freigaben XOR usb"},
        {"fre", 10, "sauvegardes disq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.limit) + " " + c.query);
        std::vector<std::string> quest = {"quest", "-s", kIndexedLanguages.at(c.lang), "-m",
                                          std::to_string(c.limit), "-d",
                                          root_->Path(kIndexFolder + std::string(c.lang))};
        if (std::string(c.lang) != "enu") {
            quest.insert(quest.end(), {"-d", root_->Path(std::string(kIndexFolder) + "enu")});
        }
        auto run_quest = [&](const char* flags) {
            std::vector<std::string> argv = quest;
            argv.insert(argv.end(), {"-f", flags, c.query});
            const ProgramRun run = RunProgram(argv);
            EXPECT_EQ(run.status, 0) << run.err;
            return QuestDocuments(run.out);
        };
        // The main search with the ordinary syntax, then the one with the partial last word;
        // identifiers of the second that are listed already are left out; at most `limit`.
        Ids expected;
        for (const std::string& data : run_quest("boolean,phrase,lovehate")) {
            if (auto id = IdOf(data)) expected.push_back(*id);
        }
        for (const std::string& data : run_quest("partial")) {
            auto id = IdOf(data);
            if (id && std::find(expected.begin(), expected.end(), *id) == expected.end()) {
                expected.push_back(*id);
            }
        }
        if (expected.size() > c.limit) expected.resize(c.limit);
        ASSERT_FALSE(expected.empty()) << "a query of this list should find something";

        const ProgramRun run = RunHelpsearch({c.lang, std::to_string(c.limit), c.query});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ParseResult(run.out), expected);
    }
}

}  // namespace
}  // namespace orbo::test
