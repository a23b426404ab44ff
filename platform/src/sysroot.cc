// The system root helper.
#include "orbo/sysroot.h"

#include <cstdlib>
#include <mutex>

namespace orbo::sysroot {
namespace {

// Cached root, built by the first Root() call and dropped by ResetForTesting, so the next call
// reads the environment again.
std::string* g_root = nullptr;

std::string ReadRoot() {
    const char* env = std::getenv("ORBO_SYSROOT");
    // An unset or empty ORBO_SYSROOT means the host root. Trailing slashes are stripped but a lone
    // "/" is kept, so "/tmp/r//" gives "/tmp/r".
    if (env == nullptr || env[0] == '\0') return "/";
    std::string root(env);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

const std::string& Root() {
    if (g_root == nullptr) g_root = new std::string(ReadRoot());
    return *g_root;
}

bool IsHostRoot() { return Root() == "/"; }

std::string Resolve(std::string_view path) {
    const std::string& root = Root();
    // Relative and empty paths, and every path when the root is the host's, come back unchanged.
    if (root == "/" || path.empty() || path.front() != '/') return std::string(path);
    // Already inside the root (a real path, for example from getcwd).
    if (path.size() >= root.size() && path.substr(0, root.size()) == root &&
        (path.size() == root.size() || path[root.size()] == '/')) {
        // The prefix must end at a separator: with root "/tmp/r", "/tmp/r/etc" is returned as is,
        // but "/tmp/rx" is prefixed to "/tmp/r/tmp/rx".
        return std::string(path);
    }
    std::string out;
    out.reserve(root.size() + path.size());
    out.append(root);
    out.append(path);
    return out;
}

std::string ShellQuote(std::string_view value) {
    if (value.empty()) return "\"\"";
    bool plain = true;
    // Values made only of these characters are returned bare. Anything else, such as "a b", is
    // wrapped in double quotes, with backslash, double quote, dollar and backquote escaped, the
    // characters still special inside them.
    for (unsigned char c : value) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '@' || c == '%' || c == '+' || c == '=' || c == ':' ||
                  c == ',' || c == '.' || c == '/' || c == '-';
        if (!ok) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(value);
    std::string out;
    out.reserve(value.size() + 8);
    out.push_back('"');
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string ShellPath() {
    // Under another root, only the four system directories inside that root are listed, without
    // the /usr/local ones.
    if (IsHostRoot()) return "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    const std::string& r = Root();
    return r + "/usr/sbin:" + r + "/usr/bin:" + r + "/sbin:" + r + "/bin";
}

std::string ShellEnvPath() { return "PATH=" + ShellPath(); }

void ResetForTesting() {
    delete g_root;
    g_root = nullptr;
}

}  // namespace orbo::sysroot
