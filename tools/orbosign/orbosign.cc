// orbosign: the packagers' tool for signed upgrade packages: keys, MANIFEST, MANIFEST.sig, and
// the library's own check of the result.
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orbo_package.h"
#include "package/internal/crypto.h"
#include "package/internal/entry.h"
#include "package/internal/manifest.h"
#include "package_signing.h"

namespace {

namespace pkg = orbo::sdk::package;
using orbo::sign::SignatureEntry;

// Exit statuses: kFailed when a command ran and failed, kUsage when the command line itself is
// wrong. Verify can also return a check's refusal code as the status.
constexpr int kFailed = 1;
constexpr int kUsage = 64;

// Goes to stderr with every usage error and to stdout for -h or --help.
const char kUsageText[] =
    "usage: orbosign keygen KEY\n"
    "       orbosign manifest DIR\n"
    "       orbosign sign DIR --key KEY [--append]\n"
    "       orbosign verify DIR --keys KEYDIR [--revoked FILE]\n"
    "       orbosign inspect DIR\n"
    "       orbosign attach DIR --key-id ID --signature FILE\n";

// With an empty reason, as when no command is given, only the usage text is printed. The return
// value lets callers write `return Usage(...)`.
int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "orbosign: %s\n", why.c_str());
    std::fputs(kUsageText, stderr);
    return kUsage;
}

int Failed(const std::string& why) {
    std::fprintf(stderr, "orbosign: %s\n", why.c_str());
    return kFailed;
}

// The command's arguments: one positional operand and "--name value" options (flags listed
// in `flags` take no value).
struct Args {
    std::string operand;
    std::vector<std::pair<std::string, std::string>> options;

    // Linear search by name. The pointer aims into `options` and stays valid while this Args is
    // unchanged. A flag is stored with an empty value, so test its presence against nullptr, not
    // its text.
    const std::string* Get(const std::string& name) const {
        for (const auto& [k, v] : options) {
            if (k == name) return &v;
        }
        return nullptr;
    }
};

// Starts at argv[2] because argv[1] is the command name. Example: `sign pkg --key k --append`
// gives operand "pkg" and options (key, "k"), (append, ""). Any word not starting with "--" counts
// as the operand, so "-h" here is taken as an operand.
bool ParseArgs(int argc, char** argv, const std::vector<std::string>& valued,
               const std::vector<std::string>& flags, Args* args, std::string* why) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            if (!args->operand.empty()) {
                *why = "more than one operand: " + a;
                return false;
            }
            args->operand = a;
            continue;
        }
        const std::string name = a.substr(2);
        // Checked before the name is classified, so a second copy of a known option is refused
        // before its value is read.
        if (args->Get(name) != nullptr) {
            *why = "option given twice: " + a;
            return false;
        }
        // Flags are looked up before valued names, so a name that is in both lists is treated as a
        // flag.
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            args->options.emplace_back(name, "");
        } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
            if (i + 1 >= argc) {
                *why = a + " needs a value";
                return false;
            }
            // The next word is taken as the value even if it starts with "--". For example, `--key
            // --append` sets key to "--append".
            args->options.emplace_back(name, argv[++i]);
        } else {
            *why = "unknown option " + a;
            return false;
        }
    }
    // Every command needs exactly one operand. For keygen the operand is the key path, and for the
    // other commands it is the package directory.
    if (args->operand.empty()) {
        *why = "no operand";
        return false;
    }
    return true;
}

// Creates a key at the operand path and prints the key id that GenerateKey reports; on failure
// GenerateKey's error text goes to stderr and the exit status is 1.
int Keygen(const Args& a) {
    std::string id, error;
    if (!orbo::sign::GenerateKey(a.operand, &id, &error)) return Failed(error);
    std::printf("%s\n", id.c_str());
    return 0;
}

// Because of the short circuit, the manifest is written only when it was built. Both calls share
// `error`, so the failing step's message is the one reported.
int Manifest(const Args& a) {
    std::string text, error;
    if (!orbo::sign::BuildManifest(a.operand, &text, &error) ||
        !orbo::sign::WriteManifest(a.operand, text, &error)) {
        return Failed(error);
    }
    return 0;
}

int Sign(const Args& a) {
    const std::string* key = a.Get("key");
    if (key == nullptr) return Usage("sign needs --key KEY");
    std::string id, error;
    if (!orbo::sign::SignPackage(a.operand, *key, a.Get("append") != nullptr, &id, &error)) {
        return Failed(error);
    }
    std::printf("signed %s with key %s\n", a.operand.c_str(), id.c_str());
    return 0;
}

int Verify(const Args& a) {
    const std::string* keys = a.Get("keys");
    if (keys == nullptr) return Usage("verify needs --keys KEYDIR");
    const std::string* revoked = a.Get("revoked");
    // The check's own log line says which file and key a refusal is about: show it here too.
    openlog("orbosign", LOG_PERROR, LOG_USER);
    // `p` receives the package handle. It is read and freed only when the check accepts the
    // package.
    ORBOPACKAGE* p = nullptr;
    const int rc = ORBOPackageCheckWithKeyring(a.operand.c_str(), keys->c_str(),
                                               revoked != nullptr ? revoked->c_str() : nullptr, &p);
    if (rc == ORBO_PACKAGE_OK) {
        std::printf("%s: accepted, model %s build %s, signed by key %s\n", a.operand.c_str(),
                    ORBOPackageModel(p), ORBOPackageBuild(p), ORBOPackageKeyId(p));
        ORBOPackageFree(p);
        return 0;
    }
    // A negative result means the check itself failed. A positive result is a refusal code, which
    // is printed with its text and returned as the exit status so callers can tell refusals apart.
    if (rc < 0) return Failed(a.operand + ": the check could not run");
    std::fprintf(stderr, "orbosign: %s: refused: %s (%d)\n", a.operand.c_str(),
                 ORBOPackageResultText(rc), rc);
    return rc;
}

// Parses the MANIFEST only to reject a malformed one. It then prints the raw manifest text,
// followed by one line per signature, or "no signature" when there are none.
int Inspect(const Args& a) {
    std::string manifest;
    const pkg::EntryStatus status =
        pkg::ReadPath(a.operand + "/" + pkg::kManifestName, pkg::kMaxManifestSize, &manifest);
    if (status != pkg::EntryStatus::kOk) {
        return Failed(a.operand + "/" + pkg::kManifestName + ": " + pkg::EntryReason(status));
    }
    pkg::Manifest m;
    std::string why;
    if (!pkg::ParseManifest(manifest, &m, &why)) {
        return Failed(a.operand + "/" + pkg::kManifestName + ": malformed: " + why);
    }
    std::fputs(manifest.c_str(), stdout);
    std::vector<SignatureEntry> lines;
    std::string error;
    if (!orbo::sign::ReadSignatures(a.operand, &lines, &error)) return Failed(error);
    if (lines.empty()) std::printf("no signature\n");
    for (const SignatureEntry& l : lines) {
        std::printf("signature key %s %s\n", l.key_id.c_str(),
                    orbo::sign::SignatureText(l.signature).c_str());
    }
    return 0;
}

// Checks run from cheapest to dearest: key id form, then the signature file, then a readable and
// parseable MANIFEST. Nothing is added unless all three pass.
int Attach(const Args& a) {
    const std::string* id = a.Get("key-id");
    const std::string* file = a.Get("signature");
    if (id == nullptr || file == nullptr) return Usage("attach needs --key-id ID --signature FILE");
    if (!pkg::IsKeyId(*id)) return Failed(*id + ": a key id is 16 lower-case hex digits");
    std::string raw;
    // ReadPath is capped at 64 bytes, and anything except a clean read of exactly 64 bytes is
    // refused.
    const pkg::EntryStatus status = pkg::ReadPath(*file, 64, &raw);
    if (status != pkg::EntryStatus::kOk || raw.size() != 64) {
        return Failed(*file + ": not the raw 64 bytes of an Ed25519 signature");
    }
    std::string manifest, why;
    pkg::Manifest m;
    if (pkg::ReadPath(a.operand + "/" + pkg::kManifestName, pkg::kMaxManifestSize, &manifest) !=
            pkg::EntryStatus::kOk ||
        !pkg::ParseManifest(manifest, &m, &why)) {
        return Failed(a.operand +
                      ": no valid MANIFEST to attach a signature to (orbosign "
                      "manifest DIR writes one)");
    }
    // The signature starts value-initialized, and the 64 checked bytes of `raw` are copied into it
    // from the front.
    SignatureEntry entry{*id, {}};
    std::copy(raw.begin(), raw.end(), entry.signature.begin());
    std::string error;
    if (!orbo::sign::AddSignature(a.operand, entry, true, &error)) return Failed(error);
    std::printf("attached the signature of key %s to %s\n", id->c_str(), a.operand.c_str());
    return 0;
}

}  // namespace

// Looks up the command by name and lets ParseArgs accept only that command's options. The exit
// status is the handler's result, or kUsage for an unknown command or bad arguments.
int main(int argc, char** argv) {
    if (argc < 2) return Usage("");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    // `valued` lists options that take the next word as their value. `flags` lists options that
    // stand alone.
    struct Command {
        const char* name;
        std::vector<std::string> valued;
        std::vector<std::string> flags;
        int (*run)(const Args&);
    };
    const Command commands[] = {
        {"keygen", {}, {}, Keygen},          {"manifest", {}, {}, Manifest},
        {"sign", {"key"}, {"append"}, Sign}, {"verify", {"keys", "revoked"}, {}, Verify},
        {"inspect", {}, {}, Inspect},        {"attach", {"key-id", "signature"}, {}, Attach},
    };
    for (const Command& c : commands) {
        if (command != c.name) continue;
        Args args;
        std::string why;
        if (!ParseArgs(argc, argv, c.valued, c.flags, &args, &why)) return Usage(why);
        return c.run(args);
    }
    return Usage("unknown command " + command);
}
