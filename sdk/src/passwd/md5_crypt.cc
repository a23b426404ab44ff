// Internal: MD5-crypt through crypt_r, and hashes made ahead on several threads.
#include "passwd/md5_crypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "orbo_passwd.h"
#include "passwd/passwd_hash.h"

namespace orbo::sdk {
namespace {

constexpr size_t kSettingMax = 31;
constexpr unsigned kMaxThreads = 4;

thread_local Md5CryptAhead* t_ahead = nullptr;

void Wipe(std::string* s) {
    if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
    s->clear();
}

}  // namespace

std::string Md5CryptSetting(const char* salt_source) {
    std::string setting;
    if (salt_source[0] != '\0' && ORBOUserIsPasswdMD5Encrypt(salt_source) == 1) {
        setting = salt_source;  // crypt reads the salt out of the stored hash
    } else if (salt_source[0] != '\0') {
        setting = std::string("$1$") + salt_source;
    } else {
        const long t = static_cast<long>(std::time(nullptr));
        setting = "$1$";
        setting += UserSaltChar(t);
        setting += UserSaltChar(t + 10);
    }
    if (setting.size() > kSettingMax) setting.resize(kSettingMax);
    return setting;
}

bool Md5Crypt(const char* password, const std::string& setting, std::string* hash) {
    // crypt_data is large (32 KiB): on the heap, zeroed as crypt_r wants it, wiped after.
    auto data = std::make_unique<crypt_data>();
    const char* made = crypt_r(password, setting.c_str(), data.get());
    // libcrypt reports a failure with a string beginning with "*" rather than null.
    const bool ok = made != nullptr && made[0] != '*' && std::strncmp(made, "$1$", 3) == 0;
    if (ok) hash->assign(made);
    OPENSSL_cleanse(data.get(), sizeof *data);
    return ok;
}

Md5CryptAhead::Md5CryptAhead() : outer_(t_ahead) {
    t_ahead = this;
}

Md5CryptAhead::~Md5CryptAhead() {
    t_ahead = outer_;
    for (Job& j : jobs_) Wipe(&j.password);
}

void Md5CryptAhead::Reserve(size_t count) {
    jobs_.reserve(count);
}

void Md5CryptAhead::Add(const char* password, std::string setting) {
    jobs_.push_back({password, std::move(setting), {}, false});
}

void Md5CryptAhead::Make() {
    if (jobs_.empty()) return;
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs_.size();) {
            Job& j = jobs_[i];
            try {
                j.made = Md5Crypt(j.password.c_str(), j.setting, &j.hash);
            } catch (const std::bad_alloc&) {
                j.made = false;  // made again when it is used, where a failure is reported
            }
        }
    };
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const size_t helpers = std::min<size_t>({processors, kMaxThreads, jobs_.size()}) - 1;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads already started and this one share the work
        }
    }
    work();
    for (std::thread& t : threads) t.join();
}

bool Md5CryptAhead::Find(const char* password, const std::string& setting,
                         std::string* hash) const {
    // The batch takes its hashes in the order it added them: the search starts after the last
    // one found, so that a batch of n accounts takes n steps rather than n * n.
    for (size_t step = 0; step < jobs_.size(); ++step) {
        const size_t i = (next_ + step) % jobs_.size();
        const Job& j = jobs_[i];
        if (j.made && j.setting == setting && j.password == password) {
            *hash = j.hash;
            next_ = i + 1;
            return true;
        }
    }
    return false;
}

const Md5CryptAhead* CurrentMd5CryptAhead() {
    return t_ahead;
}

}  // namespace orbo::sdk
