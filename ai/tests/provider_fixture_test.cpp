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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai/src/message_json.h"
#include "ai/src/message_read.h"
#include "ai/src/stream.h"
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

// context.json: {"systemPrompt"?: text, "messages": [message...], "tools"?: [{"name",
// "description", "parameters"}...]}.
StreamContext read_context(const fs::path& path) {
    StreamContext context;
    auto json = parse_json(testing::read_fixture(path));
    if (!json) {
        ADD_FAILURE() << path << ": " << json.error();
        return context;
    }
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
    return context;
}

// The events as events.json holds them: what each event says beyond the partial message, then
// the finished message (without its timestamp, which is the clock's).
std::string events_text(const std::vector<AssistantMessageEvent>& events) {
    Json list = Json::array();
    for (const auto& event : events) {
        Json item = {{"type", std::string(assistant_event_kind_name(event.kind))}};
        if (event.kind != AssistantEventKind::Start && !event.is_terminal())
            item["contentIndex"] = event.content_index;
        if (!event.delta.empty()) item["delta"] = event.delta;
        if (!event.content.empty()) item["content"] = event.content.str();
        if (!event.reason.empty()) item["reason"] = event.reason;
        list.push_back(std::move(item));
    }
    Json message = events.empty() ? Json() : assistant_to_json_value(events.back().message);
    if (message.is_object()) message.erase("timestamp");
    return to_pretty_json_text(Json{{"events", std::move(list)}, {"message", std::move(message)}}) +
           "\n";
}

bool recording() {
    const char* value = std::getenv("MOXEL_RECORD_FIXTURES");
    return value && std::string_view(value) == "1";
}

class ProviderFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ProviderFixture, RequestAndEventsAsRecorded) {
    const FixtureCase& fixture = GetParam();
    const StreamContext context = read_context(fixture.folder / "context.json");
    StreamOptions options = testing::keyed_options("sk-fixture");
    options.cache_retention = CacheRetention::Short;
    for (const testing::Replay& replay : testing::kReplays) {
        FakeHttpServer server;
        server.respond(testing::sse_fixture_response(fixture.folder / "response.sse", replay));
        auto events = testing::collect(
            stream_response(model_for(fixture.api, server.url()), context, options));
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
            << replay.chunk_size;
        EXPECT_EQ(answer, testing::read_fixture(fixture.folder / "events.json"))
            << replay.chunk_size;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProviderFixture, ::testing::ValuesIn(all_cases()), case_name);

// What each API says when a request fails before any event: aborted while waiting for the head,
// and refused with an HTTP status.
struct FailureTexts {
    std::string api;
    std::string aborted;
    std::string http_500;
};

const FailureTexts kFailureTexts[] = {
    {"anthropic-messages", "request aborted", "HTTP 500 Internal Server Error: boom"},
    {"openai-completions", "aborted", "HTTP 500 Internal Server Error: boom"},
    {"openai-responses", "request aborted",
     "OpenAI Responses API error (500 Internal Server Error): boom"},
    {"azure-openai-responses", "request aborted",
     "OpenAI Responses API error (500 Internal Server Error): boom"},
    {"google-generative-ai", "aborted", "HTTP 500 Internal Server Error: boom"},
};

class ProviderFailure : public ::testing::TestWithParam<FailureTexts> {};

TEST_P(ProviderFailure, AbortWhileWaitingForTheHeadIsTheOnlyEvent) {
    FakeHttpServer server;
    server.respond({.stall_before_head = true});
    auto events = testing::events_of_abort_before_head(
        server, model_for(GetParam().api, server.url()), testing::keyed_options("sk-fixture"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AssistantEventKind::Error);
    EXPECT_EQ(events[0].message.stop_reason, StopReason::Aborted);
    EXPECT_EQ(events[0].message.error_message, GetParam().aborted);
}

TEST_P(ProviderFailure, HttpErrorIsTheOnlyEvent) {
    FakeHttpServer server;
    server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto events =
        testing::collect(stream_response(model_for(GetParam().api, server.url()), StreamContext{},
                                         testing::keyed_options("sk-fixture")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AssistantEventKind::Error);
    EXPECT_EQ(events[0].message.stop_reason, StopReason::Error);
    EXPECT_EQ(events[0].message.error_message, GetParam().http_500);
}

INSTANTIATE_TEST_SUITE_P(Apis, ProviderFailure, ::testing::ValuesIn(kFailureTexts),
                         [](const ::testing::TestParamInfo<FailureTexts>& info) {
                             std::string name = info.param.api;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace moxel
