// The package of a run, as the check of its folder against the unit's keyring found it. The
// check runs once the work directory is entered, before anything of the package is read; from
// then on the bytes that reach the flash are compared with the digests the signed manifest
// lists, never only with the files, which others may change.
#pragma once

#include <string>

// Checks the work directory's package (the library's check, orbo_package.h) and keeps what it
// found for the run. 0; or 25 (logged, "extramsg" set naming the reason) when it is refused.
[[nodiscard]] int UPDTCheckPackage();

// True when the run's package carries a checked manifest that lists `file`: *pHex receives its
// SHA-256 (lower-case hexadecimal) and *pSize its size.
bool UPDTSignedDigest(const std::string& file, std::string* pHex, unsigned long long* pSize);

// True when the run's package was accepted by a signature of the unit's keyring.
bool UPDTPackageSigned();

// The file the flash is written from for the package file `file`: the package's own file, or,
// for a group update of a signed package, a copy in the updater's own folder made while hashed
// (it must match the manifest). "" (logged) when that copy cannot be made.
std::string UPDTImageSource(const std::string& file);

// Copies the package file `file` of the checked folder to the real path `dest` (mode 0644)
// through a temporary file beside it, hashing it on the way: when the package's manifest lists
// it, the copy takes the place of `dest` only with the listed size and digest. 0, or -1
// (logged; `dest` untouched).
[[nodiscard]] int UPDTCopyPackageFile(const std::string& file, const std::string& dest);

// Drops what the run kept of its package (tests run several updates in one process).
void UPDTForgetPackage();
