/*
 * Switches Copilot models on for an account, reads back which ones it is offered and caches their
 * ids as JSON. enable_copilot_models drives the other functions: it settles the base address,
 * posts one policy request per catalog id in parallel, joins them, then fetches the list and
 * writes it. The order matters, because a list fetched earlier could miss models whose requests
 * were still running. Request failures are dropped on this path.
 */
#include "auth/src/login/copilot_models.h"

#include <thread>

#include "auth/src/auth_store.h"
#include "auth/src/oauth/copilot_token_exchange.h"
#include "auth/src/oauth/login_http.h"
#include "auth/src/oauth/oauth_encoding.h"
#include "config/src/copilot_base_url.h"
#include "config/src/file_ops.h"

namespace moxel {

namespace {

HttpHeaders with_identification(HttpHeaders headers) {
    for (HttpHeader& header : copilot_identification_headers())
        headers.push_back(std::move(header));
    return headers;
}

}  // namespace

std::string copilot_api_base_url(std::optional<std::string_view> token,
                                 std::string_view default_base) {
    if (token) return copilot_base_url_or(*token, default_base);
    return std::string(default_base);
}

bool enable_copilot_model(std::string_view token, std::string_view base, std::string_view model_id,
                          const CancelToken& abort) {
    HttpHeaders headers = with_identification(
        {{"content-type", "application/json"}, {"authorization", "Bearer " + std::string(token)}});
    headers.push_back({"openai-intent", "chat-policy"});
    headers.push_back({"x-interaction-type", "chat-policy"});
    Json body = Json::object();
    body["state"] = "enabled";
    auto answer =
        send_login_request(HttpRequest{.method = "POST",
                                       .url = std::string(base) + "/models/" +
                                              percent_encode_component(model_id) + "/policy",
                                       .headers = std::move(headers),
                                       .body = to_json_text(body)},
                           abort);
    return answer && answer->ok();
}

Result<std::vector<std::string>> fetch_copilot_model_ids(std::string_view token,
                                                         std::string_view base,
                                                         const CancelToken& abort) {
    HttpHeaders headers = with_identification(
        {{"accept", "application/json"}, {"authorization", "Bearer " + std::string(token)}});
    auto answer = send_login_request(HttpRequest{.method = "GET",
                                                 .url = std::string(base) + "/models",
                                                 .headers = std::move(headers),
                                                 .body = ""},
                                     abort);
    if (!answer) return fail(answer.error());
    if (!answer->ok())
        return fail(status_failure("Copilot models request failed: ", answer->status));
    auto text = read_login_body(*answer);
    if (!text) return fail(text.error());
    auto body = parse_json_lenient(*text);
    if (!body) return fail(body.error());
    std::vector<std::string> ids;
    // JSON without a "data" array counts as an empty list and not as an error. The login then
    // writes {"models": []} over the previous cache.
    if (!body->is_object() || !body->contains("data") || !(*body)["data"].is_array()) return ids;
    const Json& data = (*body)["data"];
    std::size_t position = 0;
    while (auto id = next_model_id(data, position)) ids.push_back(std::move(*id));
    return ids;
}

std::optional<std::string> next_model_id(const Json& items, std::size_t& position) {
    while (position < items.size()) {
        // The position moves on before the element is checked, so a skipped element is not met
        // again and the caller's loop ends. For [{"id":"a"}, 7, {"id":"b"}] from position 0, the
        // calls give "a" with position 1, "b" with position 3, then none.
        const Json& item = items[position++];
        if (item.is_object() && item.contains("id") && item["id"].is_string())
            return item["id"].get<std::string>();
    }
    return std::nullopt;
}

std::filesystem::path copilot_models_path(const std::filesystem::path& config_folder) {
    return config_folder / "copilot_models.json";
}

void write_copilot_models_cache(const std::filesystem::path& config_folder,
                                const std::vector<std::string>& ids) {
    if (!ensure_dir(config_folder)) return;
    // The folder's mode is set before the file is written, since the file gets its own mode only
    // after it exists with its content.
    set_private_dir_mode(config_folder);
    Json cache = Json::object();
    cache["models"] = ids;
    const std::filesystem::path path = copilot_models_path(config_folder);
    if (!write_file(path, to_pretty_json_text(cache))) return;
    set_private_file_mode(path);
}

void enable_copilot_models(std::string_view token, const std::filesystem::path& config_folder,
                           const std::vector<std::string>& catalog_ids,
                           std::string_view default_base, const CancelToken& abort) {
    const std::string base = copilot_api_base_url(token, default_base);
    {
        std::vector<std::jthread> requests;
        requests.reserve(catalog_ids.size());
        // One thread runs per catalog id. Each lambda copies its id but borrows the token, the
        // base and the cancel token by reference, which holds because the threads are joined at
        // the closing brace while all three are still alive. The bool result is ignored, so one
        // refused model does not keep the others or the fetch from going ahead. With no ids the
        // code goes straight to the fetch.
        for (const std::string& id : catalog_ids)
            requests.emplace_back([&, id] { enable_copilot_model(token, base, id, abort); });
    }  // joined here: the model list is asked for once every policy request has ended
    auto ids = fetch_copilot_model_ids(token, copilot_api_base_url(token, default_base), abort);
    // A failed fetch keeps an existing cache file as it is; an empty list is a success and
    // replaces it.
    if (ids) write_copilot_models_cache(config_folder, *ids);
}

}  // namespace moxel
