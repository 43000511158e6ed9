/*
 * Checks how the proxy-ep field of a semicolon-separated token becomes an https base URL, and when
 * a given default is used instead. A leading "proxy." in the host turns into "api."; another host
 * name is kept as it is.
 */
#include "config/src/copilot_base_url.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

TEST(CopilotBaseUrl, FromTokenProxyHost) {
    const struct {
        const char* token;
        // nullopt means that the field is missing, empty or not a bare host name. With two fields
        // the first one decides.
        std::optional<std::string> expected;
    } cases[] = {
        {"tid=1;exp=2;proxy-ep=proxy.individual.githubcopilot.com;sku=x",
         "https://api.individual.githubcopilot.com"},
        {"tid=1;proxy-ep=copilot-proxy.example-7.com", "https://copilot-proxy.example-7.com"},
        {"proxy-ep=proxy.", "https://api."},
        {"tid=1;proxy-ep=;sku=x", std::nullopt},
        {"tid=1;exp=2", std::nullopt},
        {"", std::nullopt},
        {"proxy-ep=a.example.com;proxy-ep=b.example.com", "https://a.example.com"},
        {"proxy-ep=a.example.comproxy-ep=b", "https://a.example.com"},
        // Anything but a bare host name is refused: paths, users, ports, blanks.
        {"proxy-ep=evil.example/steal", std::nullopt},
        {"proxy-ep=user@evil.example", std::nullopt},
        {"proxy-ep=evil.example:8443", std::nullopt},
        {"proxy-ep=evil.example #", std::nullopt},
        {"proxy-ep=evil.example\r\nx: y", std::nullopt},
        {"proxy-ep=ex\u00e4mple.com", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(copilot_base_url_from_token(c.token), c.expected) << c.token;
}

// The default comes back unchanged, with its final slash or as empty text, whenever the token
// yields no host.
TEST(CopilotBaseUrl, FallsBackToGivenDefault) {
    EXPECT_EQ(copilot_base_url_or("proxy-ep=proxy.x.com", "https://default/"), "https://api.x.com");
    EXPECT_EQ(copilot_base_url_or("proxy-ep=", "https://default/"), "https://default/");
    EXPECT_EQ(copilot_base_url_or("proxy-ep=a/b", "https://default/"), "https://default/");
    EXPECT_EQ(copilot_base_url_or("sk-plain", ""), "");
}

}  // namespace
}  // namespace moxel
