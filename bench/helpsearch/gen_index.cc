// Generates large help indexes for the helpsearch benchmark: an English and a German index of
// N pages each under a system root, from a fixed seed so every run searches the same pages.
//
//   helpsearch_bench_index ROOT [PAGES]
//
// Each page has the data "id=page_NNNNN" and a title line, and 60 to 180 words of text drawn
// (with a skewed distribution, as in real text) from a vocabulary of help words and generated
// words.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <xapian.h>

#include "help_indexer.h"

namespace {

// Each language's words by how common they are: function words first, then help words; the
// generated words follow, rarer still.
const std::vector<std::string> kEnglishWords = {
    "the", "a", "of", "to", "and", "is", "on", "for", "with", "when", "each", "can", "be",
    "backup", "schedule", "restore", "snapshot", "volume", "disk", "raid", "repair", "degraded",
    "share", "shared", "folder", "permission", "permissions", "user", "users", "group", "network",
    "interface", "address", "server", "firmware", "update", "settings", "service", "account",
    "password", "quota", "encryption", "replication", "iscsi", "target", "provisioning", "media",
    "download", "power", "alerts", "storage", "rebuild", "health", "test", "file", "files"};
const std::vector<std::string> kGermanWords = {
    "der", "die", "das", "und", "ist", "auf", "für", "mit", "wenn", "jede", "kann", "werden",
    "sicherung", "zeitplan", "wiederherstellen", "volume", "festplatte", "festplatten", "raid",
    "reparieren", "freigabe", "freigaben", "ordner", "rechte", "benutzer", "gruppe", "netzwerk",
    "schnittstelle", "adresse", "server", "firmware", "aktualisierung", "einstellungen", "dienst",
    "konto", "kennwort", "kontingent", "verschlüsselung", "speicher", "datei", "dateien"};

// Pronounceable generated words, so the index has a realistic number of distinct terms.
std::vector<std::string> MakeWords(std::mt19937& rng, size_t count) {
    static const char* const kSyllables[] = {"ra", "id", "vol", "um", "dis", "ka", "ne", "to",
                                             "ser", "ver", "lo", "gin", "sto", "re", "ba", "ck",
                                             "up", "fol", "der", "mi", "tra", "na", "se", "ti"};
    std::uniform_int_distribution<size_t> syllable(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    std::vector<std::string> words;
    for (size_t i = 0; i < count; ++i) {
        std::string w;
        for (int n = length(rng); n > 0; --n) w += kSyllables[syllable(rng)];
        words.push_back(w);
    }
    return words;
}

std::vector<orbo::test::HelpPage> MakePages(std::mt19937& rng,
                                            const std::vector<std::string>& words_by_rank,
                                            size_t pages) {
    std::vector<std::string> vocabulary = words_by_rank;
    const std::vector<std::string> made = MakeWords(rng, 3000);
    vocabulary.insert(vocabulary.end(), made.begin(), made.end());
    // Word k is drawn with a weight of 1 / (k + 1): few common words, many rare ones.
    std::vector<double> weights;
    for (size_t k = 0; k < vocabulary.size(); ++k) weights.push_back(1.0 / double(k + 1));
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<int> words(60, 180);

    std::vector<orbo::test::HelpPage> out;
    for (size_t p = 0; p < pages; ++p) {
        char id[32];
        std::snprintf(id, sizeof id, "page_%05zu", p);
        orbo::test::HelpPage page;
        page.data = std::string("id=") + id + "\ntitle=" + vocabulary[pick(rng)] + " " +
                    vocabulary[pick(rng)] + "\n";
        for (int n = words(rng); n > 0; --n) {
            page.text += vocabulary[pick(rng)];
            page.text += n % 12 == 0 ? ". " : " ";
        }
        out.push_back(std::move(page));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [PAGES]\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/usr/orbo/orboman/webman/indexdb/";
    const size_t pages = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;
    try {
        std::mt19937 rng(20240611);
        orbo::test::WriteHelpIndex(folder + "enu", "english", MakePages(rng, kEnglishWords, pages));
        orbo::test::WriteHelpIndex(folder + "ger", "german", MakePages(rng, kGermanWords, pages));
    } catch (const Xapian::Error& e) {
        std::fprintf(stderr, "%s\n", e.get_description().c_str());
        return 1;
    }
    std::printf("%zu English and %zu German pages in %s\n", pages, pages, folder.c_str());
    return 0;
}
