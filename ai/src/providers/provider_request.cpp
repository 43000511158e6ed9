/*
 * Runs one streamed provider request from sending to its terminal event and supplies the small
 * helpers and error texts used around it. The response head is checked first, then each body chunk
 * goes through an SseEventBuffer that hands data payloads to the client's callback. The callback
 * and the limit checks stop the read by returning false and leave the cause in local flags, which
 * are looked at once the read has returned. Every failure path hands the message over by move and
 * returns at once, so the message is not touched afterwards.
 */
#include "ai/src/providers/provider_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "ai/src/providers/sse.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

// Error bodies are cut here: a failed response is for reading, not for filling memory.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// What of a body that is not an event stream goes into the error: enough to recognise a login
// page or an error document.
constexpr std::size_t kExcerptBytes = 512;
constexpr std::size_t kExcerptChars = 200;

// A multiple of 1 MiB is written in MiB and anything else in bytes: 16 << 20 gives "16 MiB", 1000
// gives "1000 bytes". The default limits therefore read as round numbers.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    return fmt::format("{} bytes", bytes);
}

// The text as one line fit to show: invalid UTF-8 replaced, control characters (C0, DEL, C1) and
// runs of white space made one blank, cut to `max_chars` characters with "…" after a cut.
std::string one_clean_line(std::string_view bytes, std::size_t max_chars) {
    // Decoding comes first so that the loop below walks well-formed UTF-8 only; it steps by whole
    // sequences and relies on each being complete.
    const std::string text = decode_utf8_lossy(bytes);
    std::string out;
    std::size_t chars = 0;
    bool blank_pending = false;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C1 controls are the two bytes C2 80 to C2 9F in UTF-8. C2 A0, the no-break space, lies
        // just past them and is kept as an ordinary character.
        const bool c1 =
            c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c <= 0x20 || c == 0x7F || c1) {
            // A blank is only noted here and written before the next visible character. Leading
            // white space leaves nothing because the output is still empty, and trailing white
            // space is never written.
            blank_pending = !out.empty();
            i += c1 ? 2 : 1;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text[i]);
        // The pending blank counts toward the limit together with the character after it. With a
        // limit of 3, "abc" comes back whole, "abcd" becomes "abc…", and "ab c" becomes "ab…"
        // because the blank and the c would make 4.
        if (chars + (blank_pending ? 1 : 0) >= max_chars) return out + "\u2026";
        if (blank_pending) {
            out.push_back(' ');
            ++chars;
            blank_pending = false;
        }
        out.append(text, i, length);
        ++chars;
        i += length;
    }
    return out;
}

// Whether a content type names the event stream ("text/event-stream", any case, any parameters).
bool is_event_stream_type(std::string_view content_type) {
    constexpr std::string_view kEventStream = "text/event-stream";
    const std::string_view media = content_type.substr(0, content_type.find(';'));
    const std::size_t begin = media.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return false;
    // The search from the end must find something, since begin already points at a character that
    // is neither blank nor tab.
    const std::string_view trimmed = media.substr(begin, media.find_last_not_of(" \t") + 1 - begin);
    return trimmed.size() == kEventStream.size() &&
           std::equal(trimmed.begin(), trimmed.end(), kEventStream.begin(), [](char a, char b) {
               // Only the received side is lowered; the constant must stay in lower case for the
               // comparison to hold.
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

// Picks among four texts by two questions: whether the content type was the right one, and whether
// any body bytes came. Both the header value and the body start come from the server, so both pass
// through one_clean_line before they are quoted.
std::string not_an_event_stream_text(const HttpHead& head, std::string_view start) {
    const auto content_type = head.header("content-type");
    // A stream of the right type that held no event (empty, or comments only) is named as such.
    if (content_type && is_event_stream_type(*content_type)) {
        if (start.empty()) return "the event stream held no event; its body was empty";
        return fmt::format("the event stream held no event; it began \"{}\"",
                           one_clean_line(start, kExcerptChars));
    }
    const std::string type = content_type ? one_clean_line(*content_type, kExcerptChars)
                                          : "a response without content type";
    if (start.empty())
        return fmt::format("expected an event stream, got {} with an empty body", type);
    return fmt::format("expected an event stream, got {} beginning \"{}\"", type,
                       one_clean_line(start, kExcerptChars));
}

}  // namespace

std::string stream_cut_short_text(std::string_view closing_event) {
    return "Stream ended before the response was complete (no " + std::string(closing_event) + ")";
}

std::string default_http_error_text(int status, const std::string& body) {
    return "HTTP " + http_status_text(status) + ": " + body;
}

// An unset level and Off give the same empty result, so callers need a single test.
std::optional<ThinkingLevel> requested_thinking(const StreamOptions& options) {
    if (!options.reasoning || *options.reasoning == ThinkingLevel::Off) return std::nullopt;
    return options.reasoning;
}

// Removes every slash at the end, so "base//" becomes "base"; a text of slashes only becomes
// empty.
std::string trim_trailing_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// The view points into the JSON string found by compat_value, so it must not be used after that
// value is changed or destroyed; model_compat_string gives a copy for longer use. A value of
// another JSON type counts as absent.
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

// Blocks until the body has ended or the read was stopped. The callbacks run inside this call, so
// they may refer to the caller's locals. After on_payload returns false nothing more is pushed
// here, because the client has already sent its error.
void run_provider_request(HttpRequest request, const StreamOptions& options,
                          AssistantMessage& message, const AssistantEventSender& sender,
                          const ProviderRequestTexts& texts, const PayloadHandler& on_payload,
                          const std::function<void()>& on_end, const StreamLimits& limits,
                          const std::function<bool()>& closed) {
    // Must be set before the request is moved into start() on the next line.
    request.frame_pace = options.frame_pace;
    HttpExchange exchange = shared_http_client().start(std::move(request), options.abort);
    auto head = exchange.wait_for_head();
    if (!head) {
        if (head.error().aborted()) {
            emit_stream_error(sender, std::move(message), "aborted", texts.aborted);
        } else {
            emit_stream_error(sender, std::move(message), "error",
                              "request failed: " + head.error().description);
        }
        return;
    }
    if (head->status < 200 || head->status > 299) {
        auto body = exchange.read_body_text(kErrorBodyLimit);
        // When the error body cannot be read, the status is still reported, with an empty body
        // text.
        std::string text = body ? decode_utf8_lossy(*body) : std::string();
        std::string error = texts.http_error ? texts.http_error(head->status, text)
                                             : default_http_error_text(head->status, text);
        emit_stream_error(sender, std::move(message), "error", error);
        return;
    }
    // Pushed only after the status check, so a refused request ends with an error event and no
    // start before it.
    sender.push(AssistantMessageEvent::start(), message);

    SseEventBuffer buffer;
    bool ended_by_client = false;
    std::optional<std::string> over_limit;
    std::size_t payload_bytes = 0;
    bool any_payload = false;
    std::string start;  // the first bytes of the body, for a body that holds no events
    auto read = exchange.read_body([&](std::string_view chunk) {
        const AssistantEventSender::Batch batch(sender);
        // Collected before the chunk is cut into lines, so the first chunk is included even if it
        // holds a payload. Collecting ends at 512 bytes or with the first payload, after which the
        // excerpt is no longer needed.
        if (!any_payload && start.size() < kExcerptBytes)
            start.append(chunk.substr(0, kExcerptBytes - start.size()));
        const auto taken = buffer.take_data_payloads_with(
            chunk,
            [&](std::string_view payload) {
                any_payload = true;
                payload_bytes += payload.size();
                // The sum is tested before the payload is handed on: a total exactly at the limit
                // passes, and the payload that crosses it never reaches the client. Only payload
                // text counts, not the "data:" prefix, comments or other lines.
                if (payload_bytes > limits.payload_bytes) {
                    over_limit = "stream error: streamed response larger than " +
                                 size_text(limits.payload_bytes);
                    return false;
                }
                if (!on_payload(payload)) {
                    ended_by_client = true;
                    return false;
                }
                return true;
            },
            limits.line_bytes);
        if (taken == SseEventBuffer::Taken::LineTooLong) {
            over_limit =
                "stream error: event-stream line longer than " + size_text(limits.line_bytes);
            return false;
        }
        // Asked after the whole chunk was processed, so a closing event in this chunk already
        // affects how the next one is read. The function may be empty, hence the first test.
        if (closed && closed()) exchange.read_rest_at_once();
        // Anything but All returns false, which stops the read when the client or the payload
        // limit ended it.
        return taken == SseEventBuffer::Taken::All;
    });
    // The flags are tested before the result of the read: they name the real cause when the
    // callback stopped it, whatever the read itself reports. Testing the read first could add a
    // second error after the client's own.
    if (ended_by_client) return;
    if (over_limit) {
        emit_stream_error(sender, std::move(message), "error", *over_limit);
        return;
    }
    if (!read) {
        if (read.error().aborted()) {
            emit_stream_error(sender, std::move(message), "aborted", texts.aborted);
        } else {
            emit_stream_error(sender, std::move(message), "error",
                              "stream error: " + read.error().description);
        }
        return;
    }
    // Reached only after a normal end of the body. Without this test a page of HTML under status
    // 200 would go to on_end as if it were a finished answer.
    if (!any_payload) {
        emit_stream_error(sender, std::move(message), "error",
                          not_an_event_stream_text(*head, start));
        return;
    }
    const AssistantEventSender::Batch batch(sender);
    on_end();
}

}  // namespace moxel
