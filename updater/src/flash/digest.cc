// SHA-256 digests of files, through libcrypto's EVP interface.
#include "flash/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <cerrno>
#include <memory>

#include "orbo/platform.h"
#include "orbo/unique_fd.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr size_t kBlock = 64 * 1024;

}  // namespace

bool UPDTSha256File(const std::string& path, std::string* pHex) {
    orbo::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = fd.valid() && ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kBlock]);
    while (ok) {
        const ssize_t n = read(fd.get(), buf.get(), kBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n)) == 1;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), md, &len) == 1;
    if (!ok) {
        Logf(kLogErr, "%s(%d): fail to read [%s], errno = %d", __func__, __LINE__, path.c_str(),
             errno);
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    pHex->clear();
    for (unsigned int i = 0; i < len; ++i) {
        *pHex += kHex[md[i] >> 4];
        *pHex += kHex[md[i] & 15];
    }
    return true;
}
