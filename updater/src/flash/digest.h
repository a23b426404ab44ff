// SHA-256 digests of the files the flash phase writes from or keeps.
#pragma once

#include <string>

// The SHA-256 of the file at the real path `path`, as 64 lower-case hexadecimal digits, read
// without following a link. False (logged) when it cannot be read.
bool UPDTSha256File(const std::string& path, std::string* pHex);

// A SHA-256 digest (32 bytes) as 64 lower-case hexadecimal digits.
std::string UPDTDigestHex(const unsigned char* digest);
