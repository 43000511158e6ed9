#include "platform/src/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "platform/src/loaded_library.h"

namespace moxel {
namespace {

// libcrypto is opened on first use: linked into the executable, its tables would be relocated
// at every start for a digest that only the logins take, and those load libcurl, which has
// already loaded libcrypto by then.
struct Digests {
    decltype(&::EVP_Digest) digest;
    decltype(&::EVP_sha256) sha256;
};

const Digests& digests() {
    static const Digests functions = [] {
        const LoadedLibrary library("libcrypto.so.3", "libcrypto");
        Digests loaded{};
        library.bind(loaded.digest, "EVP_Digest");
        library.bind(loaded.sha256, "EVP_sha256");
        return loaded;
    }();
    return functions;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
    const Digests& evp = digests();
    Sha256Digest digest{};
    unsigned int size = 0;
    // Fails only when OpenSSL cannot allocate; a wrong digest would be worse than stopping.
    if (evp.digest(bytes.data(), bytes.size(), digest.data(), &size, evp.sha256(), nullptr) != 1 ||
        size != digest.size())
        std::abort();
    return digest;
}

}  // namespace moxel
