// Fuzz target of helpsearch's readers of outside input: the limit argument, and document data of
// the help index (page identifiers), through to the JSON result document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "help_search.h"

namespace hs = orbo::helpsearch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);

    // The limit comes as a C string.
    if (hs::ReadLimit(input.c_str()) == 0) std::abort();

    // Both halves as document data: the first of a document found by the main query, the
    // second of one found through the partial last word.
    const std::string_view data(input);
    const std::string_view first = data.substr(0, size / 2);
    const std::string_view second = data.substr(size / 2);
    for (std::string_view d : {first, second}) {
        const auto id = hs::PageId(d);
        if (id && d.find("id=" + *id) == std::string_view::npos) std::abort();
    }
    hs::PageIdList list;
    list.AddFromMainQuery(first);
    list.AddFromPartialQuery(second);
    list.AddFromPartialQuery(first);  // never listed twice through the partial query
    if (list.ids().size() > 2) std::abort();

    const std::string json = hs::RenderResult(list.ids(), 1);
    if (json.empty() || json.back() != '\n') std::abort();
    return 0;
}
