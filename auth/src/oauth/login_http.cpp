/*
 * Sends a login's HTTP request in two steps: send_login_request waits for the head only, and
 * read_login_body fetches the rest from the same exchange. Between them the caller can look at the
 * status, and status_failure words a refusal.
 */
#include "auth/src/oauth/login_http.h"

#include "auth/src/oauth/token_request.h"

namespace moxel {

Result<AnsweredRequest> send_login_request(HttpRequest request, const CancelToken& abort) {
    HttpExchange exchange = shared_http_client().start(std::move(request), abort);
    auto head = exchange.wait_for_head();
    if (!head) return fail(http_error_text(head.error()));
    // The exchange travels with the status because its body is still unread.
    return AnsweredRequest{std::move(exchange), head->status};
}

HttpRequest json_post_request(std::string url, const Json& body) {
    return HttpRequest{.method = "POST",
                       .url = std::move(url),
                       .headers = {{"content-type", "application/json"}},
                       .body = to_json_text(body)};
}

Result<std::string> read_login_body(AnsweredRequest& answer) {
    auto body = answer.exchange.read_body_text(kTokenBodyLimit);
    if (!body) return fail(http_error_text(body.error()));
    return std::move(*body);
}

std::string status_failure(std::string_view prefix, int status) {
    return std::string(prefix) + http_status_text(status);
}

}  // namespace moxel
