// Benchmarks of the text core:
//  - string hash set + get against std::unordered_map, from 1,000 to 100,000 keys (the cost per
//    operation should stay flat);
//  - a list sorted ignoring case: inserting and finding 10,000 account names;
//  - reading one section of a file of N sections, and rewriting one (cost linear in the file).
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "oblib_file_line.h"
#include "oblib_string.h"

namespace {

// Account-like names: 5 to 12 letters and digits, mixed case, deterministic.
std::vector<std::string> Names(size_t n, unsigned seed) {
    // Holds 62 usable characters; sizeof kChars counts the closing NUL, so the draw below takes
    // sizeof kChars - 1 to avoid ever picking it.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string s;
        // rng() % 8 gives 0 to 7, so the random part is 5 to 12 characters long.
        const size_t len = 5 + rng() % 8;
        for (size_t k = 0; k < len; ++k) s.push_back(kChars[rng() % (sizeof kChars - 1)]);
        // Random parts may collide, but the appended index cannot, so a name can run past 12
        // characters, e.g. 12 letters plus "99999".
        s += std::to_string(i);  // unique
        out.push_back(std::move(s));
    }
    return out;
}

// The home slot of a key, as the hash computes it (sum of 32-bit little-endian words).
uint32_t HomeSlot(const char* key, int32_t n_slot) {
    // The sum wraps modulo 2^32; a trailing group shorter than four bytes fills only its low
    // bytes, e.g. "abcde" adds the word of "abcd" and then 0x65 for "e".
    uint32_t sum = 0;
    for (size_t i = 0, n = strlen(key); i < n; i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < n; ++k)
            w |= uint32_t{static_cast<uint8_t>(key[i + k])} << (8 * k);
        sum += w;
    }
    return sum % static_cast<uint32_t>(n_slot);
}

// Average slots a successful lookup visits (1 + the distance from the key's home slot).
double ProbesPerGet(const OBLIBSzHash* h) {
    // Slot keys are stored as byte offsets from the start of the hash block, so a key is found at
    // base + pKey and an offset of 0 marks an empty slot.
    const char* base = reinterpret_cast<const char*>(h);
    uint64_t total = 0;
    for (int s = 0; s < h->nSlot; ++s) {
        if (h->slots[s].pKey == 0) continue;
        const uint32_t home = HomeSlot(base + h->slots[s].pKey, h->nSlot);
        // Adding nSlot before taking the remainder keeps the unsigned difference from underflowing
        // when the probe wrapped past the end: with 8 slots, home 6 and slot 1, (1 + 8 - 6) % 8 =
        // 3, so 4 slots visited.
        total += 1 + (static_cast<uint32_t>(s) + static_cast<uint32_t>(h->nSlot) - home) %
                         static_cast<uint32_t>(h->nSlot);
    }
    // An empty table reports 0 instead of dividing by zero.
    return h->nItem > 0 ? static_cast<double>(total) / h->nItem : 0;
}

void BM_SzHashSetGet(benchmark::State& state) {
    const auto keys = Names(static_cast<size_t>(state.range(0)), 1);
    double probes = 0;
    for (auto _ : state) {
        // A new hash each iteration, so every round times growth from empty; h's address is passed
        // to the setter, so the call may replace the block h points to.
        OBLIBSzHash* h = OBLIBSzHashAlloc(0);
        for (const std::string& k : keys) OBLIBSzHashSetValue(&h, k.c_str(), "/volume1/homes/user");
        size_t found = 0;
        for (const std::string& k : keys) found += SzOBLIBSzHashGetValue(h, k.c_str()) != nullptr;
        benchmark::DoNotOptimize(found);
        // The probe walk is kept out of the timing, and only the last iteration's value reaches
        // the counter.
        state.PauseTiming();
        probes = ProbesPerGet(h);
        state.ResumeTiming();
        OBLIBSzHashFree(h);
    }
    // Two operations per key: one set and one get.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
    state.counters["probes_per_get"] = probes;
}
BENCHMARK(BM_SzHashSetGet)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

void BM_UnorderedMapSetGet(benchmark::State& state) {
    const auto keys = Names(static_cast<size_t>(state.range(0)), 1);
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> m;
        for (const std::string& k : keys) m[k] = "/volume1/homes/user";
        size_t found = 0;
        for (const std::string& k : keys) found += m.find(k) != m.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_UnorderedMapSetGet)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

void BM_SortedCaseListInsert(benchmark::State& state) {
    const auto names = Names(static_cast<size_t>(state.range(0)), 2);
    for (auto _ : state) {
        // Each round builds a new list, so every push pays the sorted insert.
        OBLIBSzList* l = PslOBLIBSzListAlloc(0);
        // Set before any push, so the list keeps case-insensitive order from its first element.
        l->sortMode = OBLIB_SZLIST_SORT_CASE;
        for (const std::string& n : names) OBLIBSzListPush(&l, n.c_str());
        OBLIBSzListFree(l);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortedCaseListInsert)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SortedCaseListFind(benchmark::State& state) {
    const auto names = Names(static_cast<size_t>(state.range(0)), 2);
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    l->sortMode = OBLIB_SZLIST_SORT_CASE;
    for (const std::string& n : names) OBLIBSzListPush(&l, n.c_str());
    // Upper-cased copies of the mixed-case names, so each find succeeds only by matching while
    // ignoring case.
    std::vector<std::string> upper = names;
    for (std::string& s : upper) {
        for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    for (auto _ : state) {
        size_t found = 0;
        // A non-negative result is a position in the list; a negative one is counted as not found.
        for (const std::string& n : upper) found += OBLIBSzListCaseFind(l, n.c_str()) >= 0;
        benchmark::DoNotOptimize(found);
    }
    OBLIBSzListFree(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortedCaseListFind)->Arg(10000)->Unit(benchmark::kMillisecond);

// A section file of N backup sets of six keys each, in a temporary folder.
class SectionFile {
  public:
    explicit SectionFile(int sections) {
        char tmpl[] = "/tmp/orbo-bench-XXXXXX";
        // mkdtemp fills in the X's of tmpl in place, and dir_ copies the resulting name.
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/orbonetbkp.conf";
        // About 200 bytes per section, so the text is built without repeated regrowth.
        content_.reserve(static_cast<size_t>(sections) * 200);
        for (int i = 0; i < sections; ++i) {
            content_ += "[set" + std::to_string(i) + "]\n";
            content_ += "\tdest=\"/volume1/backup/set" + std::to_string(i) + "\"\n";
            content_ += "\tsrc=\"/volume1/share" + std::to_string(i % 37) + "\"\n";
            content_ += "\tuser=\"admin\"\n\tschedule=\"0 3 * * *\"\n";
            content_ += "\tcompress=\"yes\"\n\tresult=\"0\"\n";
        }
        // Reset can be called again later to put the original text back on disk.
        Reset();
    }
    ~SectionFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    void Reset() const {
        FILE* f = std::fopen(path_.c_str(), "w");
        std::fwrite(content_.data(), 1, content_.size(), f);
        std::fclose(f);
    }
    // The pointer stays valid for the object's lifetime because path_ is never changed after
    // construction.
    const char* path() const { return path_.c_str(); }
    size_t size() const { return content_.size(); }

  private:
    std::string dir_;
    std::string path_;
    std::string content_;
};

void BM_SectionRead(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    SectionFile file(n);
    const std::string name = "set" + std::to_string(n - 1);  // the last one: a full scan
    for (auto _ : state) {
        OBLIBSzHash* h = OBLIBSzHashAlloc(0);
        // A fresh hash per iteration, so values from earlier reads never remain in it.
        benchmark::DoNotOptimize(OBLIBFileGetSection(file.path(), name.c_str(), &h));
        OBLIBSzHashFree(h);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_SectionRead)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_SectionRewrite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    SectionFile file(n);
    // The middle section, so the rewrite has to copy text both before and after it.
    const std::string name = "set" + std::to_string(n / 2);
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    OBLIBSzHashSetValue(&h, "dest", "/volume1/backup/moved");
    OBLIBSzHashSetValue(&h, "user", "admin");
    for (auto _ : state) {
        // The rewrite keeps the name, so the section is there every round.
        benchmark::DoNotOptimize(
            ErrOBLIBFileSetSection(file.path(), name.c_str(), nullptr, h, "\t%s=\"%s\"\n"));
    }
    OBLIBSzHashFree(h);
    // The whole file counts as processed, since a cost linear in the file size is what this
    // measures.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_SectionRewrite)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs the benchmarks chosen by --benchmark_filter, each at every Arg given.
BENCHMARK_MAIN();
