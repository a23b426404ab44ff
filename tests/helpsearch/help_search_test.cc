// Unit tests of helpsearch's rules: the language table, the limit, the index location, the page
// identifier of a document, the order and de-duplication of identifiers, the result document,
// and the two searches run in-process on a small index.
#include "help_search.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <xapian.h>

#include "help_indexer.h"
#include "temp_root.h"

namespace orbo::helpsearch {
namespace {

using Ids = std::vector<std::string>;

// --- Language table ---------------------------------------------------------------------------

TEST(HelpsearchLanguages, HoldsEveryCodeWithItsStemmerInLookupOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"enu", "english"},   {"cht", "english"},   {"chs", "english"}, {"jpn", "english"},
        {"krn", "english"},   {"dan", "danish"},    {"fre", "french"},  {"ger", "german"},
        {"ita", "italian"},   {"nld", "dutch"},     {"nor", "norwegian"}, {"plk", "english"},
        {"rus", "russian"},   {"spn", "spanish"},   {"sve", "swedish"}, {"hun", "hungarian"},
        {"trk", "turkish"},   {"ptg", "portuguese"}, {"ptb", "portuguese"},
    };
    const auto table = LanguageTable();
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(table[i].code, expected[i].first);
        EXPECT_EQ(table[i].stemmer, expected[i].second);
        EXPECT_EQ(FindLanguage(expected[i].first), &table[i]);
        // Xapian knows every stemmer of the table (an unknown name would throw).
        EXPECT_NO_THROW(Xapian::Stem(std::string(table[i].stemmer)));
    }
}

TEST(HelpsearchLanguages, MatchesCodesExactly) {
    for (const char* code : {"", "ENU", "Ger", "en", "enux", "enu ", " enu", "english", "xx"}) {
        EXPECT_EQ(FindLanguage(code), nullptr) << '"' << code << '"';
    }
}

// --- Limit ------------------------------------------------------------------------------------

TEST(HelpsearchLimit, ReadsLeadingDecimalNumberAndDefaultsToTen) {
    constexpr Xapian::doccount kMax = std::numeric_limits<Xapian::doccount>::max();
    const struct {
        const char* text;
        Xapian::doccount limit;
    } cases[] = {
        {"5", 5},
        {"1", 1},
        {"007", 7},
        {"12abc", 12},
        {" 7", 7},
        {"+3", 3},
        {"0", 10},
        {"00", 10},
        {"", 10},
        {"abc", 10},
        {"x5", 10},
        {"-", 10},
        {"-0", 10},
        {"-5", 10},  // a negative count takes the default
        {"-2147483648", 10},
        {"4294967295", kMax},
        {"4294967296", kMax},  // too large for a result count: the largest count
        {"99999999999999999999999", kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadLimit(c.text), c.limit) << '"' << c.text << '"';
    }
}

// --- Index location ---------------------------------------------------------------------------

TEST(HelpsearchIndexPath, LiesUnderTheSystemRoot) {
    const struct {
        const char* root;
        const char* code;
        const char* path;
    } cases[] = {
        {nullptr, "enu", "/usr/orbo/orboman/webman/indexdb/enu"},
        {"", "ger", "/usr/orbo/orboman/webman/indexdb/ger"},
        {"/", "enu", "/usr/orbo/orboman/webman/indexdb/enu"},
        {"/tmp/root", "fre", "/tmp/root/usr/orbo/orboman/webman/indexdb/fre"},
        {"/tmp/root/", "enu", "/tmp/root/usr/orbo/orboman/webman/indexdb/enu"},
        {"/tmp/root//", "enu", "/tmp/root/usr/orbo/orboman/webman/indexdb/enu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IndexPath(c.root, c.code), c.path) << (c.root ? c.root : "(unset)");
    }
}

// --- Page identifier of a document ------------------------------------------------------------

TEST(HelpsearchPageId, IsTheValueOfTheFirstIdLine) {
    const struct {
        const char* data;
        std::optional<std::string> id;
    } cases[] = {
        {"id=raid_repair", "raid_repair"},
        {"id=raid_repair\ntitle=RAID\n", "raid_repair"},
        {"title=RAID\nid=raid_repair\n", "raid_repair"},
        {"\n\nid=a\n", "a"},                   // empty lines are skipped
        {"no equals sign\nid=b\n", "b"},        // so are lines without "="
        {"id=first\nid=second\n", "first"},     // the first "id" line wins
        {"id=a=b\n", "a=b"},                    // split at the first "="
        {"id=\ntitle=x\n", ""},                 // an empty value is taken
        {"ids=x\nID=y\n id=z\nid =w\n", std::nullopt},  // the key must be exactly "id"
        {"title=RAID\nurl=raid.html\n", std::nullopt},
        {"id\n", std::nullopt},
        {"", std::nullopt},
        {"=id\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PageId(c.data), c.id) << '"' << c.data << '"';
    }
}

// --- Order and de-duplication -----------------------------------------------------------------

TEST(HelpsearchPageIdList, KeepsMainOrderAndAddsOnlyNewPartialMatches) {
    const struct {
        const char* name;
        std::vector<std::string> main_data;
        std::vector<std::string> partial_data;
        Ids ids;
    } cases[] = {
        {"nothing found", {}, {}, {}},
        {"partial query only", {}, {"id=a", "id=b"}, {"a", "b"}},
        {"page found by both is listed once, at its main position",
         {"id=a", "id=b"},
         {"id=c", "id=b", "id=a", "id=d"},
         {"a", "b", "c", "d"}},
        {"main duplicates are kept", {"id=a", "id=a", "id=b"}, {"id=a"}, {"a", "a", "b"}},
        {"partial duplicates are dropped", {}, {"id=a", "id=a", "id=b", "id=a"}, {"a", "b"}},
        {"documents without an id add nothing",
         {"title=x", "id=a", "url=y"},
         {"title=z", "id=b"},
         {"a", "b"}},
        {"an empty id is an id", {"id="}, {"id=", "id=c"}, {"", "c"}},
    };
    for (const auto& c : cases) {
        PageIdList list;
        for (const std::string& d : c.main_data) list.AddFromMainQuery(d);
        for (const std::string& d : c.partial_data) list.AddFromPartialQuery(d);
        EXPECT_EQ(list.ids(), c.ids) << c.name;
    }
}

// --- Result document --------------------------------------------------------------------------

TEST(HelpsearchResult, WritesTheStyledLayout) {
    const struct {
        Ids ids;
        Xapian::doccount limit;
        const char* text;
    } cases[] = {
        {{}, 10, "{\n   \"items\" : [],\n   \"total\" : 0\n}\n"},
        {{"raid_repair"},
         10,
         "{\n"
         "   \"items\" : [\n"
         "      {\n"
         "         \"id\" : \"raid_repair\"\n"
         "      }\n"
         "   ],\n"
         "   \"total\" : 1\n"
         "}\n"},
        {{"a", "b", "c"},
         2,  // the limit bounds the items, and total counts the items written
         "{\n"
         "   \"items\" : [\n"
         "      {\n"
         "         \"id\" : \"a\"\n"
         "      },\n"
         "      {\n"
         "         \"id\" : \"b\"\n"
         "      }\n"
         "   ],\n"
         "   \"total\" : 2\n"
         "}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RenderResult(c.ids, c.limit), c.text);
    }
}

TEST(HelpsearchResult, KeepsAnyIdentifierIntactThroughJson) {
    const Ids ids = {"quote\"back\\slash", "tab\tnew\nline", "Übersicht_ß", "", "a/b"};
    const std::string text = RenderResult(ids, 10);
    Json::Value doc;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &doc, &errors)) << errors;
    ASSERT_EQ(doc["total"].asUInt(), ids.size());
    ASSERT_EQ(doc["items"].size(), ids.size());
    for (Json::ArrayIndex i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(doc["items"][i]["id"].asString(), ids[i]);
    }
}

// --- The two searches -------------------------------------------------------------------------

class HelpsearchSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new test::TempRoot();
        path_ = root_->Path("/index/enu");
        test::WriteHelpIndex(path_, "english",
                             test::LoadHelpPages(std::string(HELPSEARCH_PAGES) + "/enu"));
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static Ids Search(const std::string& query, Xapian::doccount limit) {
        return SearchPageIds(Xapian::Database(path_), "english", query, limit);
    }
    static test::TempRoot* root_;
    static std::string path_;
};

test::TempRoot* HelpsearchSearch::root_ = nullptr;
std::string HelpsearchSearch::path_;

TEST_F(HelpsearchSearch, ListsMainMatchesThenPagesFoundOnlyThroughThePartialLastWord) {
    const struct {
        const char* query;
        Xapian::doccount limit;
        Ids ids;
    } cases[] = {
        // "restore" finds two pages; "snapsh" only as a prefix finds the third. Through the
        // partial word, snapshot_schedule ranks before backup_restore, but main matches come first.
        {"restore snapsh", 10, {"snapshot_restore", "backup_restore", "snapshot_schedule"}},
        // Each search returns at most `limit` documents: the partial search's best is a page the
        // main search found already, and its others are never fetched.
        {"restore snapsh", 1, {"snapshot_restore"}},
        {"firmw", 10, {"firmware_update"}},
        // The draft release notes match too but carry no identifier.
        {"changelog", 10, {"firmware_update"}},
        // Ordinary syntax in the main search: a phrase.
        {"\"thin provisioning\"", 10, {"iscsi_target"}},
        {"zzzz", 10, {}},
        {"", 10, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Search(c.query, c.limit), c.ids) << c.query << " limit " << c.limit;
    }
}

}  // namespace
}  // namespace orbo::helpsearch
