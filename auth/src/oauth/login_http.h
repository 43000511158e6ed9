#pragma once
// The requests of the logins: sent with the shared HTTP client and no time limit of their own
// (the user may take a while and the logins can be cancelled), answers read whole.
#include <string>
#include <string_view>

#include "platform/src/cancel.h"
#include "platform/src/http_client.h"
#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

struct AnsweredRequest {
    HttpExchange exchange;
    int status = 0;

    bool ok() const { return status >= 200 && status <= 299; }
};

// Sends the request and waits for the head; the error is the HTTP client's text.
Result<AnsweredRequest> send_login_request(HttpRequest request, const CancelToken& abort);

// A POST of `body` as JSON with "content-type" = "application/json".
HttpRequest json_post_request(std::string url, const Json& body);

// The whole body (small answers only; a longer one is cut and then fails to parse). The error
// is the HTTP client's text.
Result<std::string> read_login_body(AnsweredRequest& answer);

// "{prefix}{status} {reason phrase}", for example "Token exchange failed: 400 Bad Request".
std::string status_failure(std::string_view prefix, int status);

}  // namespace moxel
