#include <gtest/gtest.h>

#include "ai/src/stream.h"
#include "ai/tests/provider_models.h"
#include "ai/tests/provider_test_support.h"
#include "platform/testing/fake_http_server.h"

namespace moxel {
namespace {

using testing::azure_model;
using testing::FakeHttpServer;
using testing::sse_response;

StreamOptions keyed() { return testing::keyed_options("az-key"); }

AssistantMessageEvent last_event(AssistantEventStream stream) {
    std::optional<AssistantMessageEvent> last;
    while (auto event = stream.next()) last = std::move(event);
    return *last;
}

TEST(AzureOpenAIResponses, DeploymentAddressAndKeyHeader) {
    FakeHttpServer server;
    const std::string body =
        R"(data: {"type":"response.completed","response":{"usage":{"input_tokens":3,"output_tokens":4}}})"
        "\n";
    struct Case {
        std::string base_suffix;
        std::optional<Json> compat;
        std::string target;
    };
    const Case cases[] = {
        {"/", std::nullopt, "/openai/deployments/gpt-x/responses?api-version=2025-04-01-preview"},
        {"", std::nullopt, "/openai/deployments/gpt-x/responses?api-version=2025-04-01-preview"},
        {"//", Json{{"deployment", "dep-1"}, {"apiVersion", "2024-10-21"}},
         "/openai/deployments/dep-1/responses?api-version=2024-10-21"},
        // A deployment that is not a string counts as absent.
        {"", Json{{"deployment", 7}},
         "/openai/deployments/gpt-x/responses?api-version=2025-04-01-preview"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) server.respond(sse_response(body));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Model model = azure_model(server.url() + cases[i].base_suffix);
        model.compat = cases[i].compat;
        AssistantMessageEvent done = last_event(stream_response(model, StreamContext{}, keyed()));
        EXPECT_EQ(done.reason, "stop") << i;
        EXPECT_EQ(done.message.usage.total_tokens, 7u) << i;
        auto request = server.requests().at(i);
        EXPECT_EQ(request.target, cases[i].target) << i;
        EXPECT_EQ(request.header("api-key"), "az-key") << i;
        EXPECT_FALSE(request.has_header("authorization")) << i;
        EXPECT_EQ(request.header("openai-beta"), "responses=v1") << i;
        // The body names the model, not the deployment.
        EXPECT_EQ(parse_json(request.body)->at("model"), "gpt-x") << i;
    }
}

}  // namespace
}  // namespace moxel
