/*
 * Checks the pieces that the OAuth logins are built from, without any network: percent and
 * base64url encoding, PKCE pairs and state values, and the reading of token answers into stored
 * credentials. Encodings and expiry times are compared with fixed values worked out beforehand.
 * Random values can only be checked for their length, their alphabet and being different from each
 * other.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <set>

#include "ai/src/message.h"
#include "auth/src/oauth/oauth_encoding.h"
#include "auth/src/oauth/pkce.h"
#include "auth/src/oauth/token_request.h"
#include "auth/src/oauth/token_response.h"

namespace moxel {
namespace {

// True for the empty text as well, so callers check the length separately.
bool all_base64url(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

TEST(OAuthEncoding, PercentEncodesEverythingButUnreservedBytes) {
    // Encoding goes byte by byte: "é" is two bytes in UTF-8 and gives two escapes. The text that
    // starts with a zero byte needs its length given, since it would otherwise end there.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a b", "a%20b"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"é", "%C3%A9"},
        {"a/b:c", "a%2Fb%3Ac"},
        {"+&=?#%", "%2B%26%3D%3F%23%25"},
        {std::string_view("\0\x7f", 2), "%00%7F"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode_component(text), encoded);
}

TEST(OAuthEncoding, Base64UrlHasNoPaddingAndTheUrlAlphabet) {
    // The bytes fb ff bf split into the 6-bit values 62, 63, 62, 63, the two places where this
    // alphabet has "-" and "_" instead of "+" and "/".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"},
    };
    for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64url_encode(bytes), encoded);
    // Each character carries 6 bits: 32 bytes are 256 bits and need 43 characters, 16 bytes are
    // 128 bits and need 22.
    EXPECT_EQ(base64url_encode(std::string(32, 'x')).size(), 43u);
    EXPECT_EQ(base64url_encode(std::string(16, 'x')).size(), 22u);
}

// RFC 7636, appendix B.
TEST(Pkce, MatchesTheRfcExample) {
    const std::array<unsigned char, 32> octets = {
        116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
        22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    const std::string verifier =
        base64url_encode(std::string_view(reinterpret_cast<const char*>(octets.data()), 32));
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    // The challenge is the SHA-256 hash of the verifier's text, not of the 32 octets behind it.
    EXPECT_EQ(pkce_challenge_of(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, PairsAreFreshAndWellFormed) {
    const PkcePair first = generate_pkce();
    const PkcePair second = generate_pkce();
    EXPECT_NE(first.verifier, second.verifier);
    for (const PkcePair& pair : {first, second}) {
        EXPECT_EQ(pair.verifier.size(), 43u);
        EXPECT_EQ(pair.challenge.size(), 43u);
        EXPECT_TRUE(all_base64url(pair.verifier)) << pair.verifier;
        EXPECT_TRUE(all_base64url(pair.challenge)) << pair.challenge;
        EXPECT_EQ(pair.challenge, pkce_challenge_of(pair.verifier));
    }
}

TEST(Pkce, StatesAre22Base64UrlCharacters) {
    // A set drops duplicates, so a size of 8 at the end means that no state was repeated.
    std::set<std::string> states;
    for (int i = 0; i < 8; ++i) {
        const std::string state = generate_oauth_state();
        EXPECT_EQ(state.size(), 22u);
        EXPECT_TRUE(all_base64url(state)) << state;
        states.insert(state);
    }
    EXPECT_EQ(states.size(), 8u);
}

TEST(TokenResponse, ReadsTheThreeFieldsAndIgnoresOthers) {
    auto response = parse_token_response(
        R"({"token_type":"Bearer","access_token":"a1","scope":"x y","refresh_token":"r1",)"
        R"("expires_in":28800})");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(*response, (TokenResponse{"r1", "a1", 28800}));
}

// An answer with a missing, repeated or wrongly typed field is refused as a whole, as are an array
// in place of the object and text after its end.
TEST(TokenResponse, IsStrict) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"access_token":"a","expires_in":1})", "missing field `refresh_token`"},
        {R"({"refresh_token":"r","access_token":"a","expires_in":"3600"})",
         "invalid type: string \"3600\", expected u64"},
        {R"({"refresh_token":"r","refresh_token":"s","access_token":"a","expires_in":1})",
         "duplicate field `refresh_token`"},
        {R"({"refresh_token":"r","access_token":null,"expires_in":1})", "invalid type"},
        {R"({"refresh_token":"r","access_token":"a","expires_in":-1})", "invalid"},
        {R"({"refresh_token":"r","access_token":"a","expires_in":1.5})", "invalid"},
        {R"(["r","a",1])", "expected struct TokenResponse"},
        {R"({"refresh_token":"r","access_token":"a","expires_in":1} x)", ""},
        {"<html>", ""},
    };
    for (const auto& [body, error] : cases) {
        auto response = parse_token_response(body);
        ASSERT_FALSE(response) << body;
        // Looks for a part of the message. The empty text is found in any message, so those cases
        // only require that parsing fails.
        EXPECT_NE(response.error().find(error), std::string::npos) << response.error();
    }
}

TEST(TokenResponse, StoredExpiryLiesFiveMinutesEarly) {
    const std::int64_t now = 1'700'000'000'000;
    // 3600 seconds are 3,600,000 ms; less the 300,000 ms margin, the expiry lies 3,300,000 ms
    // after now.
    EXPECT_EQ(credential_from_token_response({"r", "a", 3600}, now),
              (OAuthFields{"r", "a", now + 3'600'000 - 300'000}));
    // Lifetimes up to five minutes are already expired when stored.
    EXPECT_LE(credential_from_token_response({"r", "a", 0}, now).expires, now);
    // 300 seconds are just the margin, so the expiry equals now.
    EXPECT_LE(credential_from_token_response({"r", "a", 300}, now).expires, now);
    // Absurd lifetimes saturate instead of wrapping into the past.
    EXPECT_EQ(
        credential_from_token_response({"r", "a", std::numeric_limits<std::uint64_t>::max()}, now)
            .expires,
        std::numeric_limits<std::int64_t>::max());
    // The same holds at the lower end: taking the margin from the smallest value must stay there
    // and not wrap to a far future.
    EXPECT_EQ(stored_expiry(0, std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int64_t>::min());
}

// Without a time argument the function reads the clock itself, so the expiry is checked between
// two readings, each moved on by 3,600,000 - 300,000 ms.
TEST(TokenResponse, UsesTheClock) {
    const std::int64_t before = now_millis();
    const OAuthFields fields = credential_from_token_response({"r", "a", 3600});
    const std::int64_t after = now_millis();
    EXPECT_GE(fields.expires, before + 3'300'000);
    EXPECT_LE(fields.expires, after + 3'300'000);
}

}  // namespace
}  // namespace moxel
