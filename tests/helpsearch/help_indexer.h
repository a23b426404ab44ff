// Test-side help indexer: builds a language's help index with the Xapian API from help page
// files, the way the appliance's help indexer does (the page text indexed with the language's
// stemmer, the page's key=value lines as document data).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orbo::test {

// One help page: its document data (key=value lines, such as "id=raid_repair") and its text.
struct HelpPage {
    std::string data;
    std::string text;
};

// Reads a page file: the lines before the first empty line are the document data (each kept
// with its newline), everything after it is the text.
HelpPage ParseHelpPage(std::string_view file);

// The pages of every "*.txt" file of `folder`, in file name order.
std::vector<HelpPage> LoadHelpPages(const std::string& folder);

// Creates (or replaces) the index at `db_path` with one document per page, in order: the text
// indexed with positions and with the Xapian stemmer `stemmer`, the data as document data.
// Throws Xapian::Error.
void WriteHelpIndex(const std::string& db_path, const std::string& stemmer,
                    const std::vector<HelpPage>& pages);

}  // namespace orbo::test
