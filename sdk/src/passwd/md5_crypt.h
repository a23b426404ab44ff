// Internal: MD5-crypt, and hashes made ahead of their use for a batch of accounts.
#pragma once

#include <string>
#include <vector>

namespace orbo::sdk {

// The crypt setting ("$1$" and the salt) that SzSDKIWrapMD5Encrypt uses for a salt source: the
// stored hash itself, a salt, or (for "") a salt from the clock.
std::string Md5CryptSetting(const char* salt_source);

// The MD5-crypt string of a password with a setting, through crypt_r (safe in any thread).
// False when libcrypt refuses.
bool Md5Crypt(const char* password, const std::string& setting, std::string* hash);

// Hashes made ahead for a batch. MD5-crypt is the dearest step of storing an account; a batch
// knows its passwords and settings before it stores anything, and makes their hashes on every
// processor at once. While a Md5CryptAhead is alive, SzSDKIWrapMD5Encrypt in the thread that
// made it takes a hash made ahead for the same password and setting instead of making it again:
// the result is the same string. A hash that was not made ahead (a setting that turned out
// otherwise) is made as usual. The passwords are wiped when it goes.
class Md5CryptAhead {
  public:
    Md5CryptAhead();
    ~Md5CryptAhead();
    Md5CryptAhead(const Md5CryptAhead&) = delete;
    Md5CryptAhead& operator=(const Md5CryptAhead&) = delete;

    // Room for `count` hashes, so that no password is left behind in a buffer that grew.
    void Reserve(size_t count);
    void Add(const char* password, std::string setting);
    // Makes every hash added, on up to as many threads as there are processors (the calling
    // thread among them). Threads that cannot be started leave their share to the others.
    void Make();
    // The hash made ahead for the password and setting, if there is one.
    bool Find(const char* password, const std::string& setting, std::string* hash) const;

  private:
    struct Job {
        std::string password;
        std::string setting;
        std::string hash;
        bool made = false;
    };
    std::vector<Job> jobs_;
    mutable size_t next_ = 0;  // where Find looks first (the thread's own)
    Md5CryptAhead* outer_;
};

// The thread's batch of hashes made ahead, or null.
const Md5CryptAhead* CurrentMd5CryptAhead();

}  // namespace orbo::sdk
