/*
 * Makes the random values of a browser login and the challenge derived from one of them.
 * random_base64url serves both the verifier and the state, differing only in the byte count.
 */
#include "auth/src/oauth/pkce.h"

#include <array>

#include "auth/src/oauth/oauth_encoding.h"
#include "platform/src/random_bytes.h"
#include "platform/src/sha256.h"

namespace moxel {

namespace {

template <std::size_t N>
std::string random_base64url() {
    std::array<char, N> bytes{};
    fill_random_bytes(bytes.data(), bytes.size());
    return base64url_encode(std::string_view(bytes.data(), bytes.size()));
}

}  // namespace

PkcePair generate_pkce() {
    PkcePair pair;
    pair.verifier = random_base64url<32>();
    // The hash covers the 43 characters of the verifier text, not the 32 random bytes behind it.
    pair.challenge = pkce_challenge_of(pair.verifier);
    return pair;
}

std::string pkce_challenge_of(std::string_view verifier) {
    const Sha256Digest digest = sha256(verifier);
    return base64url_encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string generate_oauth_state() { return random_base64url<16>(); }

}  // namespace moxel
