#include "ai/src/providers/provider_request.h"

#include <vector>

#include "ai/src/providers/sse.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

// Error bodies are cut here: a failed response is for reading, not for filling memory.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

}  // namespace

std::string default_http_error_text(int status, const std::string& body) {
    return "HTTP " + http_status_text(status) + ": " + body;
}

std::string trim_trailing_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::optional<std::string_view> model_compat_str(const Model& model, std::string_view key) {
    const Json* value = model.compat_value(key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

std::optional<std::string> model_compat_string(const Model& model, std::string_view key) {
    auto value = model_compat_str(model, key);
    if (!value) return std::nullopt;
    return std::string(*value);
}

void run_provider_request(HttpRequest request, const StreamOptions& options, AssistantMessage& message,
                          const AssistantEventSender& sender, const ProviderRequestTexts& texts,
                          const PayloadHandler& on_payload, const std::function<void()>& on_end) {
    HttpExchange exchange = shared_http_client().start(std::move(request), options.abort);
    auto head = exchange.wait_for_head();
    if (!head) {
        if (head.error().aborted()) {
            emit_stream_error(sender, std::move(message), "aborted", texts.aborted);
        } else {
            emit_stream_error(sender, std::move(message), "error", "request failed: " + head.error().description);
        }
        return;
    }
    if (head->status < 200 || head->status > 299) {
        auto body = exchange.read_body_text(kErrorBodyLimit);
        std::string text = body ? decode_utf8_lossy(*body) : std::string();
        std::string error = texts.http_error ? texts.http_error(head->status, text)
                                             : default_http_error_text(head->status, text);
        emit_stream_error(sender, std::move(message), "error", error);
        return;
    }
    sender.push(AssistantMessageEvent::start(message));

    SseEventBuffer buffer;
    std::vector<std::string> payloads;
    bool ended_by_client = false;
    auto read = exchange.read_body([&](std::string_view chunk) {
        buffer.append(chunk);
        payloads.clear();
        buffer.take_data_payloads(payloads);
        for (const auto& payload : payloads) {
            if (!on_payload(payload)) {
                ended_by_client = true;
                return false;
            }
        }
        return true;
    });
    if (ended_by_client) return;
    if (!read) {
        if (read.error().aborted()) {
            emit_stream_error(sender, std::move(message), "aborted", texts.aborted);
        } else {
            emit_stream_error(sender, std::move(message), "error", "stream error: " + read.error().description);
        }
        return;
    }
    on_end();
}

}  // namespace moxel
