// Internal: parsing and formatting key/value lines.
#include "text/kv_line.h"

namespace orbo::sdk {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view StripLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

}  // namespace

std::string_view TrimSpaceAndQuotes(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    if (s.size() > 1 && s.front() == '"' && s.back() == '"') {
        s.remove_prefix(1);
        s.remove_suffix(1);
    }
    return s;
}

KvLine ParseKvLine(std::string_view line) {
    KvLine out;
    line = StripLineEnd(line);
    if (!line.empty() && (line[0] == '#' || line[0] == ';')) {
        out.comment = true;
        return out;
    }
    // The key is the first non-empty piece between "="s; the value is everything after the
    // "=" that ends it.
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return out;
    size_t eq = line.find('=', start);
    out.has_key = true;
    out.key_text = line.substr(start, eq == std::string_view::npos ? line.npos : eq - start);
    out.key = TrimSpaceAndQuotes(out.key_text);
    if (eq != std::string_view::npos && eq + 1 < line.size()) {
        out.has_value = true;
        out.value = TrimSpaceAndQuotes(line.substr(eq + 1));
    }
    return out;
}

bool MayHaveKey(std::string_view line, std::string_view key) {
    if (key.empty()) return true;
    // The key starts at the first character that is neither one of the leading "=" nor a blank,
    // or just after it when that is a quote.
    size_t i = 0;
    while (i < line.size() && line[i] == '=') ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    return i < line.size() && (line[i] == key.front() || line[i] == '"');
}

bool FormatKvLine(const char* format, std::string_view key, std::string_view value,
                  std::string* out) {
    out->clear();
    int strings = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out->push_back(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out->push_back('%');
        } else if (*p == 's' && strings < 2) {
            out->append(strings == 0 ? key : value);
            ++strings;
        } else {
            return false;
        }
    }
    return strings == 2;
}

}  // namespace orbo::sdk
