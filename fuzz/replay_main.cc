// Driver for fuzz targets built without libFuzzer: runs every file of the corpus folder given
// on the command line, then a fixed number of deterministic mutations of them, through
// LLVMFuzzerTestOneInput. A crash or sanitizer report fails the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Declared here and defined by the fuzz target this driver is linked with; every corpus file and
// every mutation of this run is passed through it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Each argument may be a folder, whose direct entries are all read without recursion, or a single
// file; a path that does not exist is skipped without a message.
int main(int argc, char** argv) {
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p)) files.push_back(e.path());
        } else if (std::filesystem::exists(p)) {
            files.push_back(p);
        }
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // With no input read, the remainder by corpus.size() in the mutation loop would divide by
    // zero, so one seed input is added.
    if (corpus.empty()) corpus.emplace_back("KEY=value\n");
    for (const auto& c : corpus) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    }
    // A fixed seed makes every run pick the same inputs and the same edits, so a failure found
    // once repeats.
    std::mt19937 rng(12345);
    const char alphabet[] = "=#;\"\t \r\n[]abcXYZ\\$`\x00\xff";
    // ORBO_FUZZ_ROUNDS overrides the 2000 rounds; atoi gives 0 for text that is not a number, and
    // then no mutation runs.
    int rounds = std::getenv("ORBO_FUZZ_ROUNDS") ? std::atoi(std::getenv("ORBO_FUZZ_ROUNDS")) : 2000;
    for (int r = 0; r < rounds; ++r) {
        std::string s = corpus[rng() % corpus.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 4) {
                // Subtracting 1 from sizeof drops only the literal's terminating NUL, so the NUL
                // written inside the literal can still be inserted.
                case 0: s.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
                // When pos equals the size no byte is erased; erase clamps the count at the end of
                // the string.
                case 1: if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 4); break;
                case 2: if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(rng()); break;
                // Inserts a copy of a prefix of the string at pos, so lengths can grow fast: "ab"
                // with prefix length 2 at pos 1 becomes "aabb".
                default: s.insert(pos, s.substr(0, rng() % (s.size() + 1))); break;
            }
        }
        if (s.size() > 65536) s.resize(65536);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::printf("replayed %zu corpus inputs and %d mutations\n", corpus.size(), rounds);
    return 0;
}
