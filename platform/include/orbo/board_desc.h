// The simulated board's description: a small, human-editable text file in the system root
// (<root>/orbosim/board.conf) that the simulator backend reads and orbosim writes.
//
// Format: "[section]" lines open a section (text up to "]"), "key = value" lines set a key in
// the current section (blanks around key and value are dropped), lines starting with "#" or
// ";" and blank lines are ignored. Keys before the first section belong to section "".
// Sections and keys keep their order when the file is written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orbo::platform {

class BoardDescription {
public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };

    // The description file's path for the current system root.
    static std::string PathInRoot(const std::string& root);

    // Parses text. Returns false with a message in *error on a malformed line.
    bool Parse(const std::string& text, std::string* error);
    // Loads and parses a file. Returns false with a message in *error.
    bool Load(const std::string& path, std::string* error);
    // Writes the file through a temporary file and a rename. Returns false with *error.
    bool Save(const std::string& path, std::string* error) const;
    std::string Format() const;

    // Lookups; a missing section or key gives nullopt.
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    std::string GetOr(const std::string& section, const std::string& key,
                      const std::string& fallback) const;
    // An integer value (decimal, or hexadecimal with 0x); nullopt when missing or malformed.
    std::optional<int64_t> GetInt(const std::string& section, const std::string& key) const;

    void Set(const std::string& section, const std::string& key, const std::string& value);
    void Erase(const std::string& section, const std::string& key);
    void EraseSection(const std::string& section);
    bool HasSection(const std::string& section) const;

    const std::vector<Section>& Sections() const { return sections_; }

private:
    Section* Find(const std::string& name);
    const Section* Find(const std::string& name) const;
    std::vector<Section> sections_;
};

// Parses a decimal or 0x-hexadecimal integer, optionally negative; nullopt when malformed.
std::optional<int64_t> ParseInt(const std::string& text);

}  // namespace orbo::platform
