// Fuzz target: the section reader and writer on any file content and section name.
// Input: one option byte, a section name line, then the file content.
// Checks beyond "no crash, no sanitizer report":
//  - reading never changes the file;
//  - setting, deleting or adding a section that is absent or present as the operation says
//    leaves the file byte for byte as it was;
//  - a section written with the quoted format reads back as the pairs written;
//  - a deleted section is gone.
#include <cstdint>
#include <map>
#include <string>

#include "fuzz_file.h"
#include "oblib_error.h"
#include "oblib_file_line.h"

using orbo::fuzz::CString;
using orbo::fuzz::TakeField;

namespace {

std::map<std::string, std::string> Pairs(const OBLIBSzHash* h) {
    std::map<std::string, std::string> out;
    const char* base = reinterpret_cast<const char*>(h);
    for (int s = 0; s < h->nSlot; ++s) {
        if (h->slots[s].pKey != 0) out[base + h->slots[s].pKey] = base + h->slots[s].pValue;
    }
    return out;
}

// Pairs that the quoted writer's output reads back unchanged: keys without enclosing quotes,
// not comments, no line ends anywhere.
bool ReadsBackExactly(const std::map<std::string, std::string>& pairs) {
    for (const auto& [k, v] : pairs) {
        if (k.empty() || k[0] == '#' || k[0] == ';' || k[0] == '"' || k.back() == '"') return false;
        if (k.find('\n') != std::string::npos || v.find('\n') != std::string::npos) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orbo::fuzz::ScratchFile file;
    if (size < 1) return 0;
    const uint8_t options = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string name = CString(TakeField(&rest));
    const std::string content(rest);
    const char* format = (options & 1) != 0 ? "\t%s=\"%s\"\n" : nullptr;

    file.Write(content);
    OBLIBSzHash* hash = OBLIBSzHashAlloc(0);
    OBLIBLastErrorSetCode(0);
    const int n = OBLIBFileGetSection(file.path(), name.c_str(), &hash);
    FUZZ_CHECK(n >= 0);
    FUZZ_CHECK(file.Read() == content);
    const bool found = !(n == 0 && OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND);
    const auto pairs = Pairs(hash);
    FUZZ_CHECK(static_cast<int>(pairs.size()) == n);

    if (!found) {
        FUZZ_CHECK(ErrOBLIBFileSetSection(file.path(), name.c_str(), "x", hash, format) == 0);
        FUZZ_CHECK(
            OBLIBFileModifySection(file.path(), name.c_str(), nullptr, nullptr, nullptr, 0) == 0);
        FUZZ_CHECK(file.Read() == content);
        const int added = ErrOBLIBFileAddSection(file.path(), name.c_str(), hash, format);
        FUZZ_CHECK(added == 1 || (added == -1 && OBLIBLastErrorGet() == ERR_BAD_PARAMETERS));
        if (added == 1) {
            OBLIBSzHash* back = OBLIBSzHashAlloc(0);
            FUZZ_CHECK(OBLIBFileGetSection(file.path(), name.c_str(), &back) == 0);
            OBLIBSzHashFree(back);
        } else {
            FUZZ_CHECK(file.Read() == content);
        }
        OBLIBSzHashFree(hash);
        return 0;
    }

    FUZZ_CHECK(ErrOBLIBFileAddSection(file.path(), name.c_str(), hash, format) == 0);
    FUZZ_CHECK(file.Read() == content);

    if ((options & 2) != 0) {
        FUZZ_CHECK(
            OBLIBFileModifySection(file.path(), name.c_str(), nullptr, nullptr, nullptr, 0) == 1);
        OBLIBSzHash* back = OBLIBSzHashAlloc(0);
        OBLIBLastErrorSetCode(0);
        FUZZ_CHECK(OBLIBFileGetSection(file.path(), name.c_str(), &back) == 0);
        FUZZ_CHECK(OBLIBLastErrorGet() == ERR_KEY_NOT_FOUND);
        OBLIBSzHashFree(back);
    } else {
        const int set = ErrOBLIBFileSetSection(file.path(), name.c_str(), nullptr, hash, format);
        FUZZ_CHECK(set == 1 || (set == -1 && OBLIBLastErrorGet() == ERR_BAD_PARAMETERS));
        if (set == -1) {
            FUZZ_CHECK(file.Read() == content);
        } else if (format != nullptr && ReadsBackExactly(pairs)) {
            OBLIBSzHash* back = OBLIBSzHashAlloc(0);
            FUZZ_CHECK(OBLIBFileGetSection(file.path(), name.c_str(), &back) == n);
            FUZZ_CHECK(Pairs(back) == pairs);
            OBLIBSzHashFree(back);
        }
    }
    OBLIBSzHashFree(hash);
    return 0;
}
