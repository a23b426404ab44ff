// Internal: the account subsystem's built-in settings, each with its one home here. Data
// scrambled or hashed with them must be read back with the same values, so they change only
// together with every stored credential.
#pragma once

#include <cstdint>

namespace orbo::sdk {

// The byte scrambler (ORBOStrCrypt): its rotors are made from the DES crypt of this key
// phrase (9 characters) with this salt (2 characters), absorbed into a seed that starts here.
inline constexpr const char kScramblerKeyPhrase[] = "kr4nOb@ck";
inline constexpr const char kScramblerSalt[] = "Ob";
inline constexpr uint32_t kScramblerSeed = 123;
static_assert(sizeof kScramblerKeyPhrase == 10 && sizeof kScramblerSalt == 3);

// The salt of the network-backup password hash (ORBONetBkpCryptPass), four lower-case letters
// of which traditional DES crypt uses the first two.
inline constexpr const char kNetBackupCryptSalt[] = "nbkp";
static_assert(sizeof kNetBackupCryptSalt == 5);

}  // namespace orbo::sdk
