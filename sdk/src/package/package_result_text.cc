// ORBOPackageResultText: a short text for each result of a package check.
#include "orbo_package.h"

namespace {

// The texts, indexed by result code.
constexpr const char* kTexts[] = {
    "accepted",                  // ORBO_PACKAGE_OK
    "no signature",              // ORBO_PACKAGE_NO_SIGNATURE
    "malformed signature file",  // ORBO_PACKAGE_BAD_SIGNATURE_FILE
    "malformed manifest",        // ORBO_PACKAGE_BAD_MANIFEST
    "unknown key",               // ORBO_PACKAGE_UNKNOWN_KEY
    "revoked key",               // ORBO_PACKAGE_REVOKED_KEY
    "bad signature",             // ORBO_PACKAGE_BAD_SIGNATURE
    "model or build mismatch",   // ORBO_PACKAGE_VERSION_MISMATCH
    "file missing",              // ORBO_PACKAGE_FILE_MISSING
    "file not listed",           // ORBO_PACKAGE_FILE_NOT_LISTED
    "not a regular file",        // ORBO_PACKAGE_NOT_REGULAR
    "wrong size",                // ORBO_PACKAGE_WRONG_SIZE
    "wrong digest",              // ORBO_PACKAGE_WRONG_DIGEST
    "keyring broken",            // ORBO_PACKAGE_KEYRING
    "input/output error",        // ORBO_PACKAGE_IO
};
static_assert(sizeof kTexts / sizeof kTexts[0] == ORBO_PACKAGE_IO + 1);

}  // namespace

extern "C" const char* ORBOPackageResultText(int code) {
    if (code < 0 || code > ORBO_PACKAGE_IO) return "unknown result";
    return kTexts[code];
}
