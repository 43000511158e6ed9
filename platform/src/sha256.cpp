#include "platform/src/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace moxel {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int size = 0;
    // Fails only when OpenSSL cannot allocate; a wrong digest would be worse than stopping.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size())
        std::abort();
    return digest;
}

}  // namespace moxel
