// The help index search: language table, limit, index location, page identifiers, result
// document.
#include "help_search.h"

#include <array>
#include <limits>

#include <json/json.h>

namespace orbo::helpsearch {
namespace {

// Codes accepted on the command line and the stemmer of each, in lookup order. The Chinese,
// Japanese, Korean and Polish help pages are searched with the English stemmer.
constexpr std::array<Language, 19> kLanguages{{
    {"enu", "english"},
    {"cht", "english"},
    {"chs", "english"},
    {"jpn", "english"},
    {"krn", "english"},
    {"dan", "danish"},
    {"fre", "french"},
    {"ger", "german"},
    {"ita", "italian"},
    {"nld", "dutch"},
    {"nor", "norwegian"},
    {"plk", "english"},
    {"rus", "russian"},
    {"spn", "spanish"},
    {"sve", "swedish"},
    {"hun", "hungarian"},
    {"trk", "turkish"},
    {"ptg", "portuguese"},
    {"ptb", "portuguese"},
}};

// Returned by ReadLimit for 0, for a negative count and for text with no digits.
constexpr Xapian::doccount kDefaultLimit = 10;

// Appended to the root after its trailing slashes are removed; the final slash separates the
// language code.
constexpr char kIndexFolder[] = "/usr/orbo/orboman/webman/indexdb/";

// The main query reads the parser's ordinary syntax; the second takes the last word as a prefix.
constexpr unsigned kMainQueryFlags = Xapian::QueryParser::FLAG_BOOLEAN |
                                     Xapian::QueryParser::FLAG_PHRASE |
                                     Xapian::QueryParser::FLAG_LOVEHATE;
// The static_assert pins the numeric values, so a library with other flag values fails the build.
constexpr unsigned kPartialQueryFlags = Xapian::QueryParser::FLAG_PARTIAL;
static_assert(kMainQueryFlags == 7 && kPartialQueryFlags == 64,
              "the web manager's searches use the parser flags 7 and 64");

// The same six characters as isspace in the C locale, without depending on the current locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// The table is a constexpr namespace-scope object, so the span stays valid for the whole program.
std::span<const Language> LanguageTable() { return kLanguages; }

// Exact, case-sensitive comparison in table order; "ENU" or an unknown code gives null.
const Language* FindLanguage(std::string_view code) {
    for (const Language& language : kLanguages) {
        if (language.code == code) return &language;
    }
    return nullptr;
}

// Never fails: leading blanks and one sign are skipped, reading stops at the first non-digit, and
// too many digits saturate. " +25x" gives 25, "-3" and "abc" give 10.
Xapian::doccount ReadLimit(const char* text) {
    constexpr Xapian::doccount kMax = std::numeric_limits<Xapian::doccount>::max();
    const char* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    Xapian::doccount value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const Xapian::doccount digit = static_cast<Xapian::doccount>(*p - '0');
        // value > (kMax - digit) / 10 is true exactly when value * 10 + digit would exceed kMax;
        // once value is kMax it stays there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    // A negative count of results means nothing sensible: it takes the default, as 0 does.
    if (value == 0 || negative) return kDefaultLimit;
    return value;
}

// A null root counts as empty, and trailing slashes are removed, so "/r/" and "/r" both give
// "/r/usr/orbo/orboman/webman/indexdb/enu".
std::string IndexPath(const char* sysroot, std::string_view code) {
    std::string path = sysroot != nullptr ? sysroot : "";
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += kIndexFolder;
    path += code;
    return path;
}

// The first line whose text before its first "=" is exactly "id" wins; the value may be empty or
// hold "=", so "title=a\nid=x=y" gives "x=y", and a CR before LF stays in it.
std::optional<std::string> PageId(std::string_view data) {
    while (!data.empty()) {
        const size_t end = data.find('\n');
        const std::string_view line = data.substr(0, end);
        // A last line without LF is taken whole and ends the loop.
        data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;  // also skips empty lines
        if (line.substr(0, eq) == "id") return std::string(line.substr(eq + 1));
    }
    return std::nullopt;
}

// Main-query ids are appended even when already listed; recording them in listed_ keeps the
// partial query from adding the same page again.
void PageIdList::AddFromMainQuery(std::string_view data) {
    std::optional<std::string> id = PageId(data);
    if (!id) return;
    listed_.insert(*id);
    ids_.push_back(std::move(*id));
}

void PageIdList::AddFromPartialQuery(std::string_view data) {
    std::optional<std::string> id = PageId(data);
    // insert's second member is false when the id is already in the set, and then nothing is
    // appended.
    if (!id || !listed_.insert(*id).second) return;
    ids_.push_back(std::move(*id));
}

std::vector<std::string> SearchPageIds(const Xapian::Database& db, std::string_view stemmer,
                                       const std::string& query_text, Xapian::doccount limit) {
    Xapian::QueryParser parser;
    parser.set_stemmer(Xapian::Stem(std::string(stemmer)));
    // The database lets the partial flag expand the last word against the terms of the index.
    parser.set_database(db);
    parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
    const Xapian::Query main_query = parser.parse_query(query_text, kMainQueryFlags, "");
    const Xapian::Query partial_query = parser.parse_query(query_text, kPartialQueryFlags, "");

    Xapian::Enquire enquire(db);
    enquire.set_query(main_query);
    // Each result set holds up to limit documents, so the list can hold up to twice limit ids
    // before RenderResult trims it.
    const Xapian::MSet main_results = enquire.get_mset(0, limit);
    enquire.set_query(partial_query);
    const Xapian::MSet partial_results = enquire.get_mset(0, limit);

    PageIdList list;
    for (Xapian::MSetIterator it = main_results.begin(); it != main_results.end(); ++it) {
        list.AddFromMainQuery(it.get_document().get_data());
    }
    for (Xapian::MSetIterator it = partial_results.begin(); it != partial_results.end(); ++it) {
        list.AddFromPartialQuery(it.get_document().get_data());
    }
    // Main-query pages come first in their rank order, then partial-query pages not yet listed.
    return list.ids();
}

// Only the first limit ids are written, and total counts the written items: 15 ids with limit 10
// give 10 items and total 10; limit 0 gives none.
std::string RenderResult(const std::vector<std::string>& ids, Xapian::doccount limit) {
    Json::Value items(Json::arrayValue);
    for (const std::string& id : ids) {
        if (items.size() >= limit) break;
        Json::Value item;
        item["id"] = id;
        items.append(std::move(item));
    }
    Json::Value result;
    const Json::UInt total = items.size();
    result["items"] = std::move(items);
    result["total"] = total;
    // The web manager reads the styled writer's layout; JsonCpp marks that writer deprecated in
    // favour of its stream builder, whose layout differs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    // The fuzz target requires the text returned here to end with a newline.
    return writer.write(result);
#pragma GCC diagnostic pop
}

}  // namespace orbo::helpsearch
