#pragma once
// What the provider client tests share: draining a stream, naming its events, a keyed request.
#include <string>
#include <vector>

#include "ai/src/event_stream.h"
#include "ai/src/stream.h"
#include "ai/tests/stream_reading_check.h"
#include "platform/testing/fake_http_server.h"

namespace moxel::testing {

inline std::vector<std::string> kinds(const std::vector<AssistantMessageEvent>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.emplace_back(assistant_event_kind_name(e.kind));
    return names;
}

// The ways a fixture is replayed, since a payload may arrive whole or cut anywhere: the whole
// body in one write, byte by byte, in small odd pieces, and in chunked framing.
inline const std::vector<Replay> kReplays = {
    {}, {.chunk_size = 1}, {.chunk_size = 7}, {.chunk_size = 64, .chunked = true}};

// The events of `fixture` replayed in each of kReplays, one list per replay. Each replay is
// one request of `model` (pointing at `server`) with `context` and `options`.
inline std::vector<std::vector<AssistantMessageEvent>> events_per_replay(
    FakeHttpServer& server, const std::string& fixture, const Model& model,
    const StreamContext& context, const StreamOptions& options) {
    std::vector<std::vector<AssistantMessageEvent>> runs;
    for (const Replay& replay : kReplays) {
        server.respond(sse_fixture_response(fixture, replay));
        runs.push_back(collect(stream_response(model, context, options)));
    }
    return runs;
}

inline StreamOptions keyed_options(std::string key) {
    StreamOptions options = StreamOptions::defaults();
    options.api_key = std::move(key);
    return options;
}

// An assistant message of `model` with the given content, as a provider would have answered.
inline AssistantMessage assistant_of(const Model& model, std::vector<ContentBlock> content,
                                     StopReason reason = StopReason::Stop) {
    AssistantMessage m;
    m.api = model.api;
    m.provider = model.provider;
    m.model = model.id;
    m.content = std::move(content);
    m.stop_reason = reason;
    return m;
}

// Starts a request whose response head never comes (queue a stalling response first), waits
// until the server holds `requests_before` + 1 requests, aborts, and returns the stream's events.
inline std::vector<AssistantMessageEvent> events_of_abort_before_head(
    FakeHttpServer& server, Model model, StreamOptions options, std::size_t requests_before = 0) {
    CancelToken abort = options.abort;
    auto stream = stream_response(std::move(model), StreamContext{}, std::move(options));
    if (!server.wait_for_requests(requests_before + 1)) return {};
    abort.cancel();
    return collect(std::move(stream));
}

}  // namespace moxel::testing
