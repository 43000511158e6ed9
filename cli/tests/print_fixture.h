#pragma once
// End-to-end runs of `moxel -p` against the fake HTTP server, declared as provider "fake"
// (openai-completions) with one model "fake-model" in the models.json of a temporary
// configuration folder.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/tests/run_moxel.h"
#include "platform/src/json.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/temp_dir.h"

namespace moxel::testing {

// A streamed answer of one text delta.
std::string completion(const std::string& content);
// A streamed answer that asks for one tool call.
std::string tool_call(const std::string& name, const Json& arguments);
// A streamed answer that asks for several tool calls (ids "call_1", "call_2", ...), by name and
// arguments.
std::string tool_calls(const std::vector<std::pair<std::string, Json>>& calls);
// The same with one id shared by every call (a model may repeat one).
std::string tool_calls_sharing_id(const std::string& id,
                                  const std::vector<std::pair<std::string, Json>>& calls);

struct PrintFixture {
    TempDir home;
    FakeHttpServer server;

    PrintFixture();
    std::filesystem::path config() const { return home.path() / "config"; }
    // The working folder of every run.
    std::filesystem::path project() const { return home.path() / "project"; }

    MoxelRun run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt);
    // The same without the fixture's "--provider fake --model fake-model".
    MoxelRun run_unchosen(std::vector<std::string> args,
                          std::optional<std::string> input = std::nullopt);
    // Declares one more provider `name` of the wire API `api`, with the model "fake-model" served
    // by the fake server and the key `api_key`.
    void add_provider(const std::string& name, const std::string& api,
                      const std::string& api_key = "test-key");
    MoxelChild start(std::vector<std::string> args, ChildStdout out = ChildStdout::file,
                     std::optional<std::string> input = std::nullopt,
                     std::optional<std::size_t> file_size_limit = std::nullopt);

    // Every session file under `base`/sessions (the configuration folder by default).
    std::vector<std::filesystem::path> session_files(
        std::optional<std::filesystem::path> base = std::nullopt) const;
    // The "messages" array of the request the server received at `index`.
    Json request_messages(std::size_t index) const;
};

// The entries of a session file (the header line left out).
std::vector<Json> session_entries(const std::filesystem::path& file);
// The texts of the user messages among the entries, in their order.
std::vector<std::string> user_message_texts(const std::vector<Json>& entries);

}  // namespace moxel::testing
