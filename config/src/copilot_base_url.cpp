/*
 * Cuts the proxy host out of a token by plain text search and builds the API base URL from it,
 * with a caller's default as the fallback.
 */
#include "config/src/copilot_base_url.h"

#include <algorithm>
#include <utility>

namespace moxel {

namespace {

constexpr std::string_view kProxyKey = "proxy-ep=";

bool is_bare_dns_name(std::string_view host) {
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-';
    });
}

}  // namespace

std::optional<std::string> copilot_base_url_from_token(std::string_view token) {
    const std::size_t key = token.find(kProxyKey);
    if (key == std::string_view::npos) return std::nullopt;
    std::string_view host = token.substr(key + kProxyKey.size());
    host = host.substr(0, std::min(host.find(';'), host.find(kProxyKey)));
    if (host.empty() || !is_bare_dns_name(host)) return std::nullopt;
    std::string url = "https://";
    if (host.starts_with("proxy.")) {
        url.append("api.");
        host.remove_prefix(6);
    }
    url.append(host);
    return url;
}

std::string copilot_base_url_or(std::string_view token, std::string_view default_base) {
    if (auto from_token = copilot_base_url_from_token(token)) return std::move(*from_token);
    return std::string(default_base);
}

}  // namespace moxel
