// helpsearch: answers a full-text query against the web manager's help index and prints the
// identifiers of the matching help pages as one JSON document.
//
//   helpsearch lang limit query-word [query-word ...]
//
// Exit status 0 after printing the result; 1 on a usage error, an unknown language, a search
// library error, or when the result cannot be written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xapian.h>

#include "help_search.h"

namespace hs = orbo::helpsearch;

namespace {

// The query words joined with single spaces.
std::string JoinWords(char** first, char** last) {
    std::string text;
    for (char** word = first; word != last; ++word) {
        if (word != first) text += ' ';
        text += *word;
    }
    return text;
}

// Writes `text` to standard output and flushes it; false (errno set) when it could not.
bool WriteOut(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "helpsearch";
    if (argc < 4) {
        std::fprintf(stderr, "Usage: %s lang limit query...\n", program);
        return 1;
    }
    const hs::Language* language = hs::FindLanguage(argv[1]);
    if (language == nullptr) {
        std::fprintf(stderr, "FATAL: language %s not found\n", argv[1]);
        return 1;
    }
    const Xapian::doccount limit = hs::ReadLimit(argv[2]);

    std::string result;
    try {
        const char* root = std::getenv("ORBO_SYSROOT");
        Xapian::Database db(hs::IndexPath(root, language->code));
        // Every search also covers the English help pages.
        if (language->code != hs::kEnglishCode) {
            db.add_database(Xapian::Database(hs::IndexPath(root, hs::kEnglishCode)));
        }
        const std::string query = JoinWords(argv + 3, argv + argc);
        result = hs::RenderResult(hs::SearchPageIds(db, language->stemmer, query, limit), limit);
    } catch (const Xapian::Error& e) {
        const std::string line = e.get_description() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }

    // The web manager takes a clean exit as a delivered result: a lost write must not be one.
    if (!WriteOut(result)) {
        std::fprintf(stderr, "helpsearch: cannot write the result: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
