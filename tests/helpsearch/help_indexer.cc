// Test-side help indexer.
#include "help_indexer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <xapian.h>

namespace fs = std::filesystem;

namespace orbo::test {

// For "id=a\n\nSome text", data is "id=a\n" and text is "Some text". A file without an empty line
// gives all its lines as data and an empty text.
HelpPage ParseHelpPage(std::string_view file) {
    HelpPage page;
    size_t pos = 0;
    while (pos < file.size()) {
        size_t end = file.find('\n', pos);
        if (end == std::string_view::npos) end = file.size();
        if (end == pos) {  // the empty line that ends the data
            page.text = std::string(file.substr(end + 1));
            return page;
        }
        // A last line without a newline still gets one appended.
        page.data.append(file.substr(pos, end - pos)).push_back('\n');
        pos = end + 1;
    }
    return page;
}

std::vector<HelpPage> LoadHelpPages(const std::string& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    // directory_iterator has no defined order, so sorting by path makes document order follow file
    // names.
    std::sort(files.begin(), files.end());
    std::vector<HelpPage> pages;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read help page " + file.string());
        const std::string content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        pages.push_back(ParseHelpPage(content));
    }
    return pages;
}

void WriteHelpIndex(const std::string& db_path, const std::string& stemmer,
                    const std::vector<HelpPage>& pages) {
    fs::create_directories(fs::path(db_path).parent_path());
    // DB_CREATE_OR_OVERWRITE replaces any existing index. The parent folder created above lets
    // Xapian create this one.
    Xapian::WritableDatabase db(db_path, Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator indexer;
    indexer.set_stemmer(Xapian::Stem(stemmer));
    for (const HelpPage& page : pages) {
        Xapian::Document doc;
        // The generator is attached to each new document before indexing, so its terms land on
        // that page.
        indexer.set_document(doc);
        indexer.index_text(page.text);
        doc.set_data(page.data);
        db.add_document(doc);
    }
    db.commit();
    db.close();
}

}  // namespace orbo::test
