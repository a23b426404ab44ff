// The help index search: the language table, the result limit, where the indexes lie, the page
// identifiers taken from the two result sets, and the JSON result document.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <xapian.h>

namespace orbo::helpsearch {

// One row of the language table: a code accepted on the command line and the name of the
// Xapian stemmer used to parse queries for that language.
struct Language {
    std::string_view code;
    std::string_view stemmer;
};

// The code of the English help index, which every search also covers.
inline constexpr std::string_view kEnglishCode = "enu";

// The row whose code equals `code` exactly (case-sensitive), looking from the top of the table
// down; nullptr when no row has it. The row is static: never freed.
const Language* FindLanguage(std::string_view code);

// The whole language table, in lookup order.
std::span<const Language> LanguageTable();

// Reads the result limit as the web manager passes it: optional leading white space and sign,
// then decimal digits; anything after them is ignored. 0, text that does not start with a number,
// and a negative number all give the default of 10 results; a number too large for a result
// count gives the largest count (the index bounds the results anyway).
Xapian::doccount ReadLimit(const char* text);

// The folder of the help index of language `code` under the system root `sysroot` (the value
// of ORBO_SYSROOT: null, "" and "/" stand for the real root; trailing slashes are dropped).
std::string IndexPath(const char* sysroot, std::string_view code);

// The page identifier in a document's data: the data is lines of key=value; the value of the
// first line whose key is exactly "id" (which may be empty). Empty lines and lines without "="
// are skipped. nullopt when no line has the key "id".
std::optional<std::string> PageId(std::string_view data);

// The identifiers of the matching pages in output order. The documents of the main result set
// come first, in rank order, each with its identifier even when it repeats an earlier one; the
// documents found through the partial last word follow, each only when its identifier is not
// listed yet. Documents without an identifier are left out.
class PageIdList {
public:
    void AddFromMainQuery(std::string_view data);
    void AddFromPartialQuery(std::string_view data);
    const std::vector<std::string>& ids() const { return ids_; }

private:
    std::vector<std::string> ids_;
    std::unordered_set<std::string> listed_;
};

// Runs the query `query_text` against `db` twice, parsed with the stemmer `stemmer` (STEM_SOME,
// the database supplying partial-term expansions): once with the ordinary syntax (boolean
// operators, phrases, +/-) and once with its last word taken as the prefix of longer terms.
// Each search returns at most `limit` documents. Returns their identifiers as PageIdList
// orders them (possibly more than `limit` of them). Throws Xapian::Error.
std::vector<std::string> SearchPageIds(const Xapian::Database& db, std::string_view stemmer,
                                       const std::string& query_text, Xapian::doccount limit);

// The result document: {"items": [{"id": ...}, ...], "total": n} for the first `limit`
// identifiers, written by JsonCpp's styled writer (members in key order, ends with a newline).
std::string RenderResult(const std::vector<std::string>& ids, Xapian::doccount limit);

}  // namespace orbo::helpsearch
