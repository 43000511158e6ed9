// Provider clients against recorded exchanges. Each folder fixtures/cases/<api>/<case>/ is one
// case: the context sent (context.json), the server's answer (response.sse), the request the
// client must make (request.txt, as RecordedRequest::golden_text writes it) and the events it must
// give (events.json). The answer is replayed whole, byte by byte, in odd pieces and chunked; every
// replay must give the same request and events.
//
// For a new case, write context.json and response.sse and run the test once with
// MOXEL_RECORD_FIXTURES=1: it writes request.txt and events.json from what the client did, to be
// read through before they are committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message_json.h"
#include "ai/src/message_read.h"
#include "ai/src/stream.h"
#include "ai/src/streaming_message_json.h"
#include "ai/tests/provider_models.h"
#include "ai/tests/provider_test_support.h"
#include "platform/src/json.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;

const fs::path kCases = MOXEL_TEST_DATA_DIR "/fixtures/cases";

struct FixtureCase {
    std::string api;
    fs::path folder;
};

std::vector<FixtureCase> all_cases() {
    std::vector<FixtureCase> cases;
    for (const auto& api : fs::directory_iterator(kCases)) {
        if (!api.is_directory()) continue;
        for (const auto& folder : fs::directory_iterator(api.path())) {
            if (folder.is_directory()) cases.push_back({api.path().filename(), folder.path()});
        }
    }
    std::ranges::sort(cases, {}, &FixtureCase::folder);
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<FixtureCase>& info) {
    std::string name = info.param.api + "_" + info.param.folder.filename().string();
    std::ranges::replace_if(
        name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// The model of `api` pointing at `base_url`.
Model model_for(std::string_view api, const std::string& base_url) {
    if (api == "anthropic-messages") return testing::anthropic_model(base_url);
    if (api == "openai-completions") return testing::completions_model(base_url);
    if (api == "openai-responses") return testing::responses_model(base_url);
    if (api == "azure-openai-responses") return testing::azure_model(base_url);
    if (api == "google-generative-ai") return testing::gemini_model(base_url);
    ADD_FAILURE() << "no model for the API " << api;
    return {};
}

// context.json: {"modelInput"?: [kind...], "systemPrompt"?: text, "messages": [message...],
// "tools"?: [{"name", "description", "parameters"}...]}. "modelInput" replaces the input kinds of
// the API's model (to send images to a model that takes them).
struct FixtureContext {
    StreamContext context;
    std::optional<std::vector<std::string>> model_input;
};

FixtureContext read_context(const fs::path& path) {
    FixtureContext fixture;
    StreamContext& context = fixture.context;
    auto json = parse_json(testing::read_fixture(path));
    if (!json) {
        ADD_FAILURE() << path << ": " << json.error();
        return fixture;
    }
    if (json->contains("modelInput"))
        fixture.model_input = json->at("modelInput").get<std::vector<std::string>>();
    if (json->contains("systemPrompt"))
        context.system_prompt = json->at("systemPrompt").get<std::string>();
    for (const Json& message : json->value("messages", Json::array())) {
        auto read = deserialize_tagged(message);
        if (!read) {
            ADD_FAILURE() << path << ": " << read.error();
            continue;
        }
        context.messages.push_back(std::move(*read));
    }
    if (json->contains("tools")) {
        context.tools.emplace();
        for (const Json& tool : json->at("tools")) {
            context.tools->push_back({tool.at("name").get<std::string>(),
                                      tool.at("description").get<std::string>(),
                                      tool.at("parameters")});
        }
    }
    return fixture;
}

// events.json shows made-up call ids as "call_<generated>".
void hide_generated_call_ids(Json& message) {
    if (!message.is_object() || !message.contains("content")) return;
    for (Json& block : message["content"]) {
        if (block.value("type", "") != "toolCall" || !block.contains("id")) continue;
        if (testing::is_generated_call_id(block["id"].get<std::string>()))
            block["id"] = "call_<generated>";
    }
}

// The events as events.json holds them: what each event says beyond the partial message (and,
// for a tool call's delta, the partial arguments as they stand after it), then the finished
// message (without its timestamp, which is the clock's).
std::string events_text(const std::vector<AssistantMessageEvent>& events) {
    Json list = Json::array();
    for (const auto& event : events) {
        Json item = {{"type", std::string(assistant_event_kind_name(event.kind))}};
        if (event.kind != AssistantEventKind::Start && !event.is_terminal())
            item["contentIndex"] = event.content_index;
        if (!event.delta.empty()) item["delta"] = event.delta;
        if (!event.content.empty()) item["content"] = event.content.str();
        if (event.kind == AssistantEventKind::ToolCallDelta &&
            event.content_index < event.message.content.size()) {
            if (const ToolCall* call = event.message.content[event.content_index].as_tool_call())
                item["arguments"] = call->arguments.get();
        }
        if (!event.reason.empty()) item["reason"] = event.reason;
        list.push_back(std::move(item));
    }
    Json message = events.empty() ? Json() : assistant_to_json_value(events.back().message);
    if (message.is_object()) message.erase("timestamp");
    hide_generated_call_ids(message);
    return to_pretty_json_text(Json{{"events", std::move(list)}, {"message", std::move(message)}}) +
           "\n";
}

bool recording() {
    const char* value = std::getenv("MOXEL_RECORD_FIXTURES");
    return value && std::string_view(value) == "1";
}

// The events of one request: through the channel from the client's own thread, or, with
// `on_reader`, handed over on this thread as the client pushes them.
std::vector<AssistantMessageEvent> request_events(const Model& model, const StreamContext& context,
                                                  const StreamOptions& options, bool on_reader) {
    if (!on_reader) return testing::collect(stream_response(model, context, options));
    std::vector<AssistantMessageEvent> events;
    deferred_stream_response(model, context, options).for_each([&](AssistantMessageEvent event) {
        events.push_back(std::move(event));
    });
    return events;
}

class ProviderFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ProviderFixture, RequestAndEventsAsRecorded) {
    const FixtureCase& fixture = GetParam();
    const FixtureContext read = read_context(fixture.folder / "context.json");
    const StreamContext& context = read.context;
    StreamOptions options = testing::keyed_options("sk-fixture");
    options.cache_retention = CacheRetention::Short;
    for (const testing::Replay& replay : testing::kReplays) {
        for (const bool on_reader : {false, true}) {
            FakeHttpServer server;
            server.respond(testing::sse_fixture_response(fixture.folder / "response.sse", replay));
            Model model = model_for(fixture.api, server.url());
            if (read.model_input) model.input = *read.model_input;
            auto events = request_events(model, context, options, on_reader);
            auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u);
            const std::string request = requests[0].golden_text();
            const std::string answer = events_text(events);
            if (recording()) {
                std::ofstream(fixture.folder / "request.txt", std::ios::binary) << request;
                std::ofstream(fixture.folder / "events.json", std::ios::binary) << answer;
                continue;
            }
            EXPECT_EQ(request, testing::read_fixture(fixture.folder / "request.txt"))
                << replay.chunk_size << (on_reader ? " on the reader's thread" : "");
            EXPECT_EQ(answer, testing::read_fixture(fixture.folder / "events.json"))
                << replay.chunk_size << (on_reader ? " on the reader's thread" : "");
        }
    }
}

// JSON and RPC mode keep the partial message's JSON from one event to the next: for every event of
// every recorded answer, in every replay, what is kept is the whole JSON of the event's message.
TEST_P(ProviderFixture, KeptJsonOfEveryPartialIsTheWholeJson) {
    const FixtureCase& fixture = GetParam();
    const FixtureContext read = read_context(fixture.folder / "context.json");
    for (const testing::Replay& replay : testing::kReplays) {
        for (const bool on_reader : {false, true}) {
            FakeHttpServer server;
            server.respond(testing::sse_fixture_response(fixture.folder / "response.sse", replay));
            Model model = model_for(fixture.api, server.url());
            if (read.model_input) model.input = *read.model_input;
            StreamingMessageJson kept;
            const auto events = request_events(model, read.context,
                                               testing::keyed_options("sk-fixture"), on_reader);
            for (std::size_t i = 0; i < events.size(); ++i) {
                std::string whole;
                serialize_assistant_bare(events[i].message, whole);
                ASSERT_EQ(kept.update(events[i].message), whole)
                    << "event " << i << " (" << assistant_event_kind_name(events[i].kind)
                    << "), replay " << replay.chunk_size << (on_reader ? " on the reader" : "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProviderFixture, ::testing::ValuesIn(all_cases()), case_name);

// What each API says when a request fails before any event (aborted while waiting for the head,
// refused with an HTTP status, no key to send), and where it sends the request.
struct ApiFacts {
    std::string api;
    std::string aborted;
    std::string (*http_error)(std::string_view status, std::string_view body);
    std::string no_key;  // for the provider "nobody"
    std::string target;
    std::string complete_case;  // a fixture case of a whole answer, ending in its closing event
};

std::string plain_http_error(std::string_view status, std::string_view body) {
    return "HTTP " + std::string(status) + ": " + std::string(body);
}

std::string responses_http_error(std::string_view status, std::string_view body) {
    return "OpenAI Responses API error (" + std::string(status) + "): " + std::string(body);
}

const ApiFacts kApiFacts[] = {
    {"anthropic-messages", "request aborted", plain_http_error, "no API key for provider 'nobody'",
     "/v1/messages", "tool_use"},
    {"openai-completions", "aborted", plain_http_error, "no API key for nobody",
     "/chat/completions", "reasoning_text_and_tools"},
    {"openai-responses", "request aborted", responses_http_error, "no API key for nobody",
     "/responses", "reasoning_text_and_tool_call"},
    {"azure-openai-responses", "request aborted", responses_http_error,
     "no API key for provider 'nobody'",
     "/openai/deployments/gpt-x/responses?api-version=2025-04-01-preview",
     "reasoning_text_and_tool_call"},
    {"google-generative-ai", "aborted", plain_http_error, "no API key for google",
     "/v1beta/models/gemini-x:streamGenerateContent?alt=sse", "text_and_function_calls"},
};

class ProviderApi : public ::testing::TestWithParam<ApiFacts> {};

TEST_P(ProviderApi, AbortWhileWaitingForTheHeadIsTheOnlyEvent) {
    FakeHttpServer server;
    server.respond({.stall_before_head = true});
    auto events = testing::events_of_abort_before_head(
        server, model_for(GetParam().api, server.url()), testing::keyed_options("sk-fixture"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AssistantEventKind::Error);
    EXPECT_EQ(events[0].message.stop_reason, StopReason::Aborted);
    EXPECT_EQ(events[0].message.error_message, GetParam().aborted);
}

// On a screen that waits for its next frame between reads, the end of a chunked body that comes a
// moment after the closing event is read at once: the answer is over, nothing is left to gather.
// The frames here are ten seconds apart; a read that waited for one would take that long.
TEST_P(ProviderApi, TheEndAfterTheClosingEventIsReadWithoutWaitingForAFrame) {
    const auto long_frame = std::chrono::seconds(10);
    FakeHttpServer server;
    server.respond(testing::sse_fixture_response(
        kCases / GetParam().api / GetParam().complete_case / "response.sse",
        {.chunked = true, .end_delay = std::chrono::milliseconds(200)}));
    StreamOptions options = testing::keyed_options("sk-fixture");
    auto pace = std::make_shared<FramePace>(long_frame);
    pace->frame_drawn(std::chrono::steady_clock::now());
    options.frame_pace = pace;
    const auto start = std::chrono::steady_clock::now();
    auto events = testing::collect(
        stream_response(model_for(GetParam().api, server.url()), StreamContext{}, options));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, AssistantEventKind::Done)
        << events.back().message.error_message.value_or("");
    EXPECT_LT(std::chrono::steady_clock::now() - start, long_frame / 2);
}

TEST_P(ProviderApi, HttpErrorIsTheOnlyEvent) {
    struct Refusal {
        int status;
        std::string_view status_text;
        std::string_view body;
    };
    const Refusal refusals[] = {
        {500, "500 Internal Server Error", "boom"},
        {401, "401 Unauthorized", R"j({"error":"bad key"})j"},
        {404, "404 Not Found", "no such model"},
        {429, "429 Too Many Requests", "slow down"},
        {529, "529 <unknown status code>", "overloaded"},
    };
    FakeHttpServer server;
    for (const Refusal& refusal : refusals)
        server.respond(
            {.status = refusal.status, .headers = {}, .body = std::string(refusal.body)});
    const Model model = model_for(GetParam().api, server.url());
    for (const Refusal& refusal : refusals) {
        auto events = testing::collect(
            stream_response(model, StreamContext{}, testing::keyed_options("sk-fixture")));
        ASSERT_EQ(events.size(), 1u) << refusal.status;
        EXPECT_EQ(events[0].kind, AssistantEventKind::Error);
        EXPECT_EQ(events[0].message.stop_reason, StopReason::Error);
        EXPECT_EQ(events[0].message.error_message,
                  GetParam().http_error(refusal.status_text, refusal.body));
    }
}

// A refusal that repeats the key sent never carries it on; keys too short to be secrets (local
// servers take "none") are left as they are.
TEST_P(ProviderApi, AnErrorRepeatingTheKeyHidesIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"sk-live-0123456789", "invalid key: Bearer [redacted]; [redacted] again"},
        {"none", "invalid key: Bearer none; none again"},
    };
    FakeHttpServer server;
    const Model model = model_for(GetParam().api, server.url());
    for (const auto& [key, shown] : cases) {
        for (const bool on_reader : {false, true}) {
            server.respond({.status = 401,
                            .headers = {},
                            .body = "invalid key: Bearer " + key + "; " + key + " again"});
            auto events =
                request_events(model, StreamContext{}, testing::keyed_options(key), on_reader);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].message.error_message,
                      GetParam().http_error("401 Unauthorized", shown));
        }
    }
}

TEST_P(ProviderApi, NoKeyIsTheOnlyEventAndNothingIsSent) {
    FakeHttpServer server;
    Model model = model_for(GetParam().api, server.url());
    model.provider = "nobody";
    auto events =
        testing::collect(stream_response(model, StreamContext{}, StreamOptions::defaults()));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AssistantEventKind::Error);
    EXPECT_EQ(events[0].message.error_message, GetParam().no_key);
    EXPECT_TRUE(server.requests().empty());
}

// The base address may end in slashes; the path is joined without doubling them.
TEST_P(ProviderApi, TrailingSlashesOfTheBaseAddressAreDropped) {
    FakeHttpServer server;
    server.respond(testing::sse_response(""));
    testing::collect(stream_response(model_for(GetParam().api, server.url() + "//"),
                                     StreamContext{}, testing::keyed_options("sk-fixture")));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Apis, ProviderApi, ::testing::ValuesIn(kApiFacts),
                         [](const ::testing::TestParamInfo<ApiFacts>& info) {
                             std::string name = info.param.api;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace moxel
