/*
 * Drives the RPC commands through a harness that plays both the client and the model provider. A
 * test starts the server, sends commands as JSON and compares the replies, often whole, then looks
 * behind the protocol at the server's session, saver and current model to see that the reply
 * matches the state left behind. Commands that need a model wait until the test answers the
 * provider's request, so the order of send, answer and read matters. State builds up within a
 * test: later expectations count the messages and entries left by earlier commands. Every harness
 * is finished at the end and must give 0.
 */
#include "cli/src/modes/rpc_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ai/src/model_catalog.h"
#include "cli/tests/rpc_fixture.h"
#include "platform/src/fs.h"
#include "platform/testing/scoped_env.h"

namespace moxel {
namespace {

using testing::RpcHarness;

// The double braces build an object with one member, so field("type", "get_state") is a whole
// command and field("removed", 0) is the whole data of a reply.
Json field(const std::string& key, Json value) { return Json{{key, std::move(value)}}; }

// Runs one prompt to its end with the given answer.
void run_prompt(RpcHarness& rpc, const std::string& text, const std::string& answer) {
    // What comes back is the request that reached the provider; it stays open until the test
    // answers it.
    auto request = rpc.prompt(to_json_text(Json{{"type", "prompt"}, {"message", text}}));
    // A fatal failure here returns from this helper only: the calling test goes on, and its later
    // expectations may then fail as a consequence.
    ASSERT_TRUE(request);
    request->answer_text(answer);
    // Takes the prompt's own reply off the stream, so that the next reply read belongs to the next
    // command.
    EXPECT_EQ(rpc.next_response()["command"], "prompt");
}

// Sorted by id because the tests expect cycle_model to step in that order: from the model at index
// 1 it goes to the one at index 2.
std::vector<Model> models_by_id(std::string_view provider) {
    std::vector<Model> models = ModelCatalog::get().models_of(provider);
    std::sort(models.begin(), models.end(),
              [](const Model& a, const Model& b) { return a.id < b.id; });
    return models;
}

// Names come in the order of the session's entries, so back() is the latest one.
std::vector<std::string> entry_types(const SessionFile& session) {
    std::vector<std::string> types;
    for (const auto& entry : session.entries()) types.emplace_back(entry.type_name());
    return types;
}

TEST(RpcCommands, ReadOnlyCommandsBeforeAnyRunAndWithoutSession) {
    // With false there is no session: the id, name and file below are null, and commands that need
    // a session are refused.
    RpcHarness rpc(false);
    rpc.start();
    EXPECT_EQ(rpc.ask(Json{{"id", 1}, {"type", "get_last_assistant_text"}}),
              rpc_data_response(1, "get_last_assistant_text", ""));
    // Compared as text, so the order of the keys and the nulls written out count too.
    EXPECT_EQ(
        to_json_text(rpc.ask(field("type", "get_state"))["data"]),
        R"({"model":"fake-model","provider":"fake","thinkingLevel":"off","isStreaming":false,)"
        R"("messageCount":0,"sessionId":null,"sessionName":null,"unsavedMessages":0})");
    EXPECT_EQ(
        to_json_text(rpc.ask(field("type", "get_session_stats"))["data"]),
        R"({"messageCount":0,"estimatedTokens":0,"contextWindow":1000,"sessionId":null,"sessionFile":null})");
    EXPECT_EQ(rpc.ask(field("type", "get_messages"))["data"], Json::array());
    // An empty string sends the message field as "", while "missing" leaves the field out. Both
    // must end in the same error for steer and follow_up.
    for (std::string message : {"", "missing"}) {
        for (std::string type : {"steer", "follow_up"}) {
            Json command{{"type", type}};
            if (message.empty()) command["message"] = "";
            EXPECT_EQ(rpc.ask(command), rpc_error_response(nullptr, type, "empty message"));
        }
    }
    Json models = rpc.ask(field("type", "get_available_models"))["data"];
    // The list covers the whole catalog, not just the models of the current provider, which is
    // "fake" here.
    ASSERT_EQ(models.size(), ModelCatalog::get().all_models().size());
    std::vector<std::string> keys;
    for (auto it = models[0].begin(); it != models[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"provider", "id", "name"}));

    for (auto [type, error] : std::vector<std::pair<std::string, std::string>>{
             {"fork", "no session to fork (running with --no-session)"},
             {"set_session_name", "no session (running with --no-session)"},
             {"export_html", "no session to export (running with --no-session)"}})
        EXPECT_EQ(rpc.ask(field("type", type)), rpc_error_response(nullptr, type, error));
    // With no messages there is nothing to summarise: the reply is a success with 0 removed, and
    // it must come without a provider answer, since the test gives none.
    EXPECT_EQ(rpc.ask(field("type", "compact")),
              rpc_data_response(nullptr, "compact", field("removed", 0)));
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcCommands, MessagesStateAndStatsAfterARun) {
    RpcHarness rpc;
    rpc.start();
    run_prompt(rpc, "question", "answer");
    Json messages = rpc.ask(field("type", "get_messages"))["data"];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["role"], "user");
    EXPECT_EQ(messages[1]["role"], "assistant");
    EXPECT_EQ(messages[1]["content"][0]["text"], "answer");

    Json stats = rpc.ask(field("type", "get_session_stats"))["data"];
    EXPECT_EQ(stats["messageCount"], 2);
    // The figure is an estimate, so the test asks only that it is above zero once there are
    // messages.
    EXPECT_GT(stats["estimatedTokens"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(stats["sessionId"], rpc.server.session->id());
    EXPECT_EQ(stats["sessionFile"], rpc.server.session->path().string());

    // The reply echoes the name exactly as sent, while get_state shows it without the outer
    // spaces: " My work " is reported back as "My work".
    EXPECT_EQ(rpc.ask(Json{{"type", "set_session_name"}, {"name", " My work "}})["data"],
              field("name", " My work "));
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["sessionName"], "My work");
    // A missing name counts as an empty one and clears the name, which get_state then shows as
    // null rather than "".
    EXPECT_EQ(rpc.ask(field("type", "set_session_name"))["data"], field("name", ""));
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["sessionName"], nullptr);
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcCommands, ThinkingLevelIsExactClampedAndRecorded) {
    RpcHarness rpc;
    rpc.start();
    // Level names are matched with their case, so "HIGH" is refused. A missing level is reported
    // like an empty one.
    EXPECT_EQ(rpc.ask(Json{{"type", "set_thinking_level"}, {"level", "HIGH"}}),
              rpc_error_response(nullptr, "set_thinking_level", "unknown thinking level 'HIGH'"));
    EXPECT_EQ(rpc.ask(field("type", "set_thinking_level")),
              rpc_error_response(nullptr, "set_thinking_level", "unknown thinking level ''"));
    // The fake model does not reason: every level clamps to "off".
    EXPECT_EQ(rpc.ask(Json{{"type", "set_thinking_level"}, {"level", "xhigh"}})["data"],
              field("thinkingLevel", "off"));
    const auto& entries = rpc.server.session->entries();
    // The two refused commands leave no entry. The accepted one records the level in force after
    // clamping, "off", and not the "xhigh" that was asked for.
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].as<ThinkingLevelChangeEntry>());
    EXPECT_EQ(entries[0].as<ThinkingLevelChangeEntry>()->thinking_level, "off");
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcCommands, ModelSwitchesKeepTheMessagesAndRecordTheChange) {
    std::vector<Model> anthropic = models_by_id("anthropic");
    ASSERT_GE(anthropic.size(), 3u);

    RpcHarness rpc;
    // Set before the start so that the test holds the same shared model as the server and can read
    // the switch from it.
    rpc.server.current_model = std::make_shared<SharedModel>(rpc.server.model);
    rpc.start();
    EXPECT_EQ(rpc.ask(field("type", "cycle_model")),
              rpc_error_response(nullptr, "cycle_model", "no models for provider 'fake'"));
    run_prompt(rpc, "before the switch", "ok");

    // Starts from index 1, so the cycle that follows must land on index 2; this is why at least
    // three models are required above.
    Json switched = rpc.ask(
        Json{{"type", "set_model"}, {"provider", "anthropic"}, {"modelId", anthropic[1].id}});
    EXPECT_EQ(switched["data"], field("model", "anthropic/" + anthropic[1].id));
    EXPECT_EQ(rpc.server.current_model->get().id, anthropic[1].id);
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["messageCount"], 2);
    EXPECT_EQ(rpc.ask(field("type", "cycle_model"))["data"],
              field("model", "anthropic/" + anthropic[2].id));

    // A failed lookup must leave the current model as it was, here the one reached by cycling.
    Json missing = rpc.ask(
        Json{{"type", "set_model"}, {"provider", "anthropic"}, {"modelId", "no-such-model-xyz"}});
    EXPECT_EQ(missing["success"], false);
    EXPECT_FALSE(missing["error"].get<std::string>().empty());
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["model"], anthropic[2].id);

    std::vector<std::string> changes;
    for (const auto& entry : rpc.server.session->entries())
        if (auto* change = entry.as<ModelChangeEntry>())
            changes.push_back(change->provider + "/" + change->model_id);
    // Two switches worked, so there are two entries. The refused cycle under "fake" and the
    // unknown model id add none.
    EXPECT_EQ(changes, (std::vector<std::string>{"anthropic/" + anthropic[1].id,
                                                 "anthropic/" + anthropic[2].id}));
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcCommands, CycleFromAModelMissingFromTheListGoesToTheSecondCandidate) {
    std::vector<Model> anthropic = models_by_id("anthropic");
    ASSERT_GE(anthropic.size(), 2u);
    RpcHarness rpc(false);
    // The provider has models in the catalog but the id is not among them. Cycling then behaves as
    // if the first candidate were current: of a, b, c it picks b.
    rpc.server.model.provider = "anthropic";
    rpc.server.model.id = "not-in-the-catalog";
    rpc.server.config.model = rpc.server.model;
    rpc.start();
    EXPECT_EQ(rpc.ask(field("type", "cycle_model"))["data"],
              field("model", "anthropic/" + anthropic[1].id));
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcCommands, CompactReplacesOlderHistoryWithItsSummary) {
    RpcHarness rpc;
    rpc.start();
    EXPECT_EQ(rpc.ask(field("type", "compact"))["data"], field("removed", 0));  // nothing yet
    run_prompt(rpc, "first", "one");
    run_prompt(rpc, "second", "two");

    // Sent without waiting for the reply: the reply comes only after the provider has delivered
    // the summary, which the test must do itself in between.
    rpc.send_json(Json{{"id", "c"}, {"type", "compact"}});
    auto summary_request = rpc.provider.next_request();
    ASSERT_TRUE(summary_request);
    summary_request->answer_text("the summary");
    // Two prompts left four messages. The summary and two kept messages make three, and "removed"
    // is the difference, 4 - 3 = 1.
    EXPECT_EQ(rpc.next_response(), rpc_data_response("c", "compact", field("removed", 1)));

    Json messages = rpc.ask(field("type", "get_messages"))["data"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0]["content"].dump().find("the summary"), std::string::npos);
    // The saver's count follows the shortened history; a count still at four would exceed the
    // three messages there are.
    EXPECT_EQ(rpc.server.saver.saved_count(), 3u);
    EXPECT_EQ(entry_types(*rpc.server.session).back(), "compaction");
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcCommands, NewSessionStartsEmptyBesideTheOldOne) {
    RpcHarness rpc;
    rpc.start();
    run_prompt(rpc, "hello", "hi");
    const std::filesystem::path old_file = rpc.server.session->path();
    const std::string old_id = rpc.server.session->id();
    // The old id and path are read before this command because the server's session is another one
    // afterwards.
    EXPECT_EQ(rpc.ask(Json{{"id", 2}, {"type", "new_session"}}), rpc_ok_response(2, "new_session"));
    Json state = rpc.ask(field("type", "get_state"))["data"];
    EXPECT_EQ(state["messageCount"], 0);
    EXPECT_NE(state["sessionId"], old_id);
    EXPECT_EQ(rpc.server.session->path().parent_path(), old_file.parent_path());
    EXPECT_EQ(rpc.server.saver.saved_count(), 0u);
    EXPECT_TRUE(std::filesystem::exists(old_file));

    // Without a session the command still succeeds and empties the history, but no session
    // appears: the id stays null.
    RpcHarness bare(false);
    bare.start();
    run_prompt(bare, "hello", "hi");
    EXPECT_EQ(bare.ask(field("type", "new_session"))["success"], true);
    EXPECT_EQ(bare.ask(field("type", "get_state"))["data"]["messageCount"], 0);
    EXPECT_EQ(bare.ask(field("type", "get_state"))["data"]["sessionId"], nullptr);
    EXPECT_EQ(bare.finish(), 0);
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcCommands, ForkAtTheLeafOrAnEntry) {
    RpcHarness rpc;
    rpc.start();
    EXPECT_EQ(rpc.ask(field("type", "fork")),
              rpc_error_response(nullptr, "fork", "session has no entries to fork"));
    run_prompt(rpc, "first", "one");
    run_prompt(rpc, "second", "two");
    EXPECT_EQ(rpc.ask(Json{{"type", "fork"}, {"entryId", "nope"}}),
              rpc_error_response(nullptr, "fork", "entry nope not found"));

    const std::string source = rpc.server.session->id();
    // The entries are "first", "one", "second", "two", so index 1 is the first answer. The id is
    // taken before any fork and must still find its entry after the fork at the leaf.
    const std::string first_answer = rpc.server.session->entries()[1].id();
    Json at_leaf = rpc.ask(field("type", "fork"));
    ASSERT_EQ(at_leaf["success"], true);
    EXPECT_NE(at_leaf["data"]["sessionId"], source);
    EXPECT_EQ(rpc.ask(field("type", "get_state"))["data"]["messageCount"], 4);

    // Forking at the first answer keeps the history up to and including it: two messages, both
    // counted as saved, with "one" as the last assistant text.
    Json at_entry = rpc.ask(Json{{"type", "fork"}, {"entryId", first_answer}});
    ASSERT_EQ(at_entry["success"], true);
    EXPECT_EQ(at_entry["data"]["sessionId"], rpc.server.session->id());
    EXPECT_EQ(rpc.ask(field("type", "get_last_assistant_text"))["data"], "one");
    EXPECT_EQ(rpc.server.saver.saved_count(), 2u);
    EXPECT_EQ(rpc.finish(), 0);
}

TEST(RpcCommands, ExportHtmlWritesThePageWhereAskedOrInTheTemporaryFolder) {
    RpcHarness rpc;
    testing::ScopedEnv env;
    // Set before the start so that an export without a path lands in the harness's own folder,
    // where the test can plant a link and inspect the result.
    env.set("TMPDIR", rpc.dir.mkdir("tmp").string());
    rpc.start();
    run_prompt(rpc, "export me", "fine");

    const std::filesystem::path chosen = rpc.dir.path() / "page.html";
    EXPECT_EQ(rpc.ask(Json{{"type", "export_html"}, {"outputPath", chosen.string()}})["data"],
              field("path", chosen.string()));
    auto page = read_file(chosen);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->ends_with("</body>\n</html>\n"));

    // The default name uses the first eight characters of the session id, so it can be worked out
    // in advance.
    const std::filesystem::path default_path =
        rpc.dir.path() / "tmp" /
        ("moxel-session-" + rpc.server.session->id().substr(0, 8) + ".html");
    // A link planted under the predictable name is replaced, not written through.
    const std::filesystem::path victim = rpc.dir.write("victim.txt", "keep");
    std::filesystem::create_symlink(victim, default_path);
    EXPECT_EQ(rpc.ask(Json{{"type", "export_html"}})["data"], field("path", default_path.string()));
    // The session has not changed between the two exports, so both pages must be identical to the
    // byte.
    EXPECT_EQ(read_file(default_path), page);
    EXPECT_EQ(read_file(victim), "keep");

    // The parent folder does not exist. The export does not create it but reports the system's
    // error with the full path.
    const std::filesystem::path nowhere = rpc.dir.path() / "missing" / "page.html";
    EXPECT_EQ(
        rpc.ask(Json{{"type", "export_html"}, {"outputPath", nowhere.string()}}),
        rpc_error_response(nullptr, "export_html",
                           "failed to write " + nowhere.string() + ": No such file or directory"));
    EXPECT_EQ(rpc.finish(), 0);
}

// A field whose absence picks a default (the leaf, the temporary folder) is refused when it is
// there but no text, before anything happens: taken for absent it would fork, write or name
// something else than asked.
TEST(RpcCommands, OptionalTextFieldsOfAnotherTypeAreRefused) {
    RpcHarness rpc;
    testing::ScopedEnv env;
    env.set("TMPDIR", rpc.dir.mkdir("tmp").string());
    rpc.start();
    run_prompt(rpc, "hello", "hi");
    const std::string session = rpc.server.session->id();
    const std::size_t entries = rpc.server.session->entries().size();
    const std::pair<std::string, std::string> fields[] = {
        {"fork", "entryId"}, {"export_html", "outputPath"}, {"set_session_name", "name"}};
    // Three commands with three values each give nine refusals. An explicit null counts as present
    // and is refused like a number or an array.
    for (const auto& [type, key] : fields) {
        for (const Json& value : {Json(5), Json(nullptr), Json::array({"x"})}) {
            SCOPED_TRACE(type + " " + to_json_text(value));
            EXPECT_EQ(rpc.ask(Json{{"type", type}, {key, value}}),
                      rpc_error_response(nullptr, type, key + " must be a string"));
        }
    }
    // One check for each command: the same session id means no fork, the same number of entries
    // means no name was recorded, and the empty folder means no page was written.
    EXPECT_EQ(rpc.server.session->id(), session);
    EXPECT_EQ(rpc.server.session->entries().size(), entries);
    EXPECT_TRUE(std::filesystem::is_empty(rpc.dir.path() / "tmp"));
    EXPECT_EQ(rpc.finish(), 0);
}

}  // namespace
}  // namespace moxel
