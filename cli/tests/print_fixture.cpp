/*
 * Gives each test a private home folder and a local server that plays the model, then runs the
 * real program against them. The constructor writes the models.json that points at the server, and
 * every run receives that folder through HOME and MOXEL_CONFIG_DIR. The free functions build the
 * streamed replies that a test queues on the server before a run. Afterwards the test reads back
 * what was sent with request_messages, and what was saved with session_files and session_entries.
 */
#include "cli/tests/print_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/src/fs.h"

namespace moxel::testing {
namespace {

// The fixture's choice goes first so that a test can still override it: a later "--model
// nothing-like-it" is the one the program looks up.
std::vector<std::string> with_model(std::vector<std::string> args) {
    std::vector<std::string> full{"--provider", "fake", "--model", "fake-model"};
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

}  // namespace

std::string completion(const std::string& content) {
    // One chunk holds both the whole text and the finish reason, so a reply needs no closing
    // chunk.
    Json chunk{{"choices", Json::array({Json{{"delta", Json{{"content", content}}},
                                             {"finish_reason", "stop"}}})}};
    // The blank line ends each server-sent event, and "[DONE]" is the end marker of the OpenAI
    // stream format.
    return "data: " + to_json_text(chunk) + "\n\ndata: [DONE]\n\n";
}

std::string tool_call(const std::string& name, const Json& arguments) {
    return tool_calls({{name, arguments}});
}

namespace {

// The calls, each with the id that `id_of` gives for its position.
std::string tool_call_stream(const std::vector<std::pair<std::string, Json>>& calls,
                             const std::function<std::string(std::size_t)>& id_of) {
    Json list = Json::array();
    // The size is read while the element is being built, before it is appended, so the first call
    // gets index 0 and, through tool_calls, the id "call_1". The arguments travel as a string of
    // JSON text, as the wire format wants, not as a nested object.
    for (const auto& [name, arguments] : calls)
        list.push_back(
            Json{{"index", list.size()},
                 {"id", id_of(list.size())},
                 {"function", Json{{"name", name}, {"arguments", to_json_text(arguments)}}}});
    Json chunk{{"choices", Json::array({Json{{"delta", Json{{"tool_calls", list}}},
                                             {"finish_reason", "tool_calls"}}})}};
    return "data: " + to_json_text(chunk) + "\n\ndata: [DONE]\n\n";
}

}  // namespace

std::string tool_calls(const std::vector<std::pair<std::string, Json>>& calls) {
    return tool_call_stream(calls, [](std::size_t at) { return "call_" + std::to_string(at + 1); });
}

std::string tool_calls_sharing_id(const std::string& id,
                                  const std::vector<std::pair<std::string, Json>>& calls) {
    // The position is ignored for the id, but each call still has its own index, which keeps the
    // calls apart in the stream.
    return tool_call_stream(calls, [&id](std::size_t) { return id; });
}

PrintFixture::PrintFixture() {
    Json models{
        {"providers", Json{{"fake", Json{{"baseUrl", server.url() + "/v1"},
                                         {"apiKey", "test-key"},
                                         {"models", Json::array({Json{{"id", "fake-model"}}})}}}}}};
    // An output stream does not create missing folders, so this has to come before models.json is
    // written.
    std::filesystem::create_directories(config());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a run can read it.
    std::ofstream(config() / "models.json") << to_json_text(models);
    std::filesystem::create_directories(project());
}

MoxelRun PrintFixture::run(std::vector<std::string> args, std::optional<std::string> input) {
    // HOME lies inside the temporary folder, so a command that touches the home folder reaches
    // only the fixture's files.
    return run_moxel(with_model(std::move(args)),
                     {"HOME=" + home.path().string(), "MOXEL_CONFIG_DIR=" + config().string()},
                     input, project());
}

MoxelRun PrintFixture::run_unchosen(std::vector<std::string> args,
                                    std::optional<std::string> input) {
    return run_moxel(args,
                     {"HOME=" + home.path().string(), "MOXEL_CONFIG_DIR=" + config().string()},
                     input, project());
}

// Reads models.json, sets one entry and writes the whole file back, so the providers already
// declared stay and an equal name is replaced. Call it before the run that needs the provider. A
// failed ASSERT leaves only this function, not the calling test.
void PrintFixture::add_provider(const std::string& name, const std::string& api,
                                const std::string& api_key) {
    auto text = read_file(config() / "models.json");
    ASSERT_TRUE(text) << text.error();
    auto models = parse_json(*text);
    ASSERT_TRUE(models) << models.error();
    (*models)["providers"][name] = Json{{"baseUrl", server.url()},
                                        {"api", api},
                                        {"apiKey", api_key},
                                        {"models", Json::array({Json{{"id", "fake-model"}}})}};
    std::ofstream(config() / "models.json") << to_json_text(*models);
}

// Hands back the child without waiting for it, so that a test can signal it in the middle of a
// reply; the result then comes from wait().
MoxelChild PrintFixture::start(std::vector<std::string> args, ChildStdout out,
                               std::optional<std::string> input,
                               std::optional<std::size_t> file_size_limit) {
    return start_moxel(with_model(std::move(args)),
                       {"HOME=" + home.path().string(), "MOXEL_CONFIG_DIR=" + config().string()},
                       std::move(input), project(), out, file_size_limit);
}

std::vector<std::filesystem::path> PrintFixture::session_files(
    std::optional<std::filesystem::path> base) const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With no sessions folder the error code is set instead of an exception thrown, and the list
    // stays empty, which is what a --no-session run expects. The order of the files is
    // unspecified.
    for (auto it = std::filesystem::recursive_directory_iterator(
             base.value_or(config()) / "sessions", error);
         !error && it != std::filesystem::recursive_directory_iterator(); ++it)
        if (it->path().extension() == ".jsonl") files.push_back(it->path());
    return files;
}

// The index starts at 0 and counts over all runs of the fixture, not per run. A bad index or body
// is recorded as a test failure and gives an empty array, since ASSERT macros cannot be used in a
// function that returns a value.
Json PrintFixture::request_messages(std::size_t index) const {
    auto requests = server.requests();
    if (index >= requests.size()) {
        ADD_FAILURE() << "no request " << index << " (" << requests.size() << " received)";
        return Json::array();
    }
    auto body = parse_json(requests[index].body);
    if (!body || !body->contains("messages")) {
        ADD_FAILURE() << "request " << index << " has no messages: " << requests[index].body;
        return Json::array();
    }
    return (*body)["messages"];
}

std::vector<Json> session_entries(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<Json> entries;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // exchange yields true for the first line only, so the header is dropped without being
        // parsed.
        if (std::exchange(header, false)) continue;
        auto entry = parse_json(line);
        if (!entry) {
            ADD_FAILURE() << "bad line in " << file << ": " << line;
            // A bad line fails the test but reading goes on; the entries after it then sit one
            // index lower.
            continue;
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<std::string> user_message_texts(const std::vector<Json>& entries) {
    std::vector<std::string> texts;
    // The type is tested first because other entries, such as "compaction", are not messages. Only
    // the first content part of each message is taken.
    for (const auto& entry : entries)
        if (entry["type"] == "message" && entry["message"]["role"] == "user")
            texts.push_back(entry["message"]["content"][0]["text"].get<std::string>());
    return texts;
}

}  // namespace moxel::testing
