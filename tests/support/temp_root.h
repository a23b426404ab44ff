// Test support: a temporary system root. While a TempRoot lives, ORBO_SYSROOT names it and the
// platform layer chooses its backend afresh; the tree is removed afterwards. The root starts
// with the folders every appliance has (/etc, /tmp, /var/log) and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace orbo::test {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& dir() const { return dir_; }
    // The real path of an appliance path inside this root.
    std::string Path(std::string_view appliance_path) const;
    // Writes a file (making its folders), at an appliance path.
    void Write(std::string_view appliance_path, std::string_view content, int mode = 0644) const;
    // The content of a file at an appliance path; "" when it cannot be read.
    std::string Read(std::string_view appliance_path) const;
    bool Exists(std::string_view appliance_path) const;

private:
    std::string dir_;
    std::string saved_root_;
    bool had_root_ = false;
};

// Reads a whole file by real path; "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes a whole file by real path, making its folders.
void WriteFile(const std::string& path, std::string_view content, int mode = 0644);

}  // namespace orbo::test
