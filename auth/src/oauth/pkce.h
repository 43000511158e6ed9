#pragma once
// PKCE (RFC 7636, method S256) and the state value of a browser login.
#include <string>
#include <string_view>

namespace moxel {

struct PkcePair {
    std::string verifier;   // 43 base64url characters from 32 random bytes
    std::string challenge;  // 43 base64url characters: the SHA-256 of the verifier text
};

PkcePair generate_pkce();

// The S256 challenge of a verifier: base64url of the SHA-256 of its text.
std::string pkce_challenge_of(std::string_view verifier);

// 22 base64url characters from 16 random bytes.
std::string generate_oauth_state();

}  // namespace moxel
