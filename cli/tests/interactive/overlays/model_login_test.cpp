// Models, thinking levels, the model scope and logins in a real terminal, against the fake
// provider (three models of provider "fake", the first one reasoning, answered over the
// Responses API so that a request shows its reasoning effort).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "auth/src/login/callback_server.h"
#include "cli/tests/interactive/interactive_fixture.h"
#include "platform/src/fs.h"

namespace moxel::testing {
namespace {

struct ModelLoginFixture : InteractiveFixture {
    ModelLoginFixture() {
        write_models({});
        // No real browser: the login's opener finds this one first.
        std::filesystem::create_directories(bin());
        std::ofstream(bin() / "xdg-open") << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
    }

    std::filesystem::path bin() const { return home.path() / "bin"; }

    // The three models of provider "fake", and `more` after them.
    void write_models(const std::vector<std::string>& more) {
        Json list = Json::array({Json{{"id", "fake-model"}, {"reasoning", true}},
                                 Json{{"id", "fake-fast"}}, Json{{"id", "fake-other"}}});
        for (const auto& id : more) list.push_back(Json{{"id", id}});
        Json models{{"providers", Json{{"fake", Json{{"baseUrl", server.url() + "/v1"},
                                                     {"apiKey", "test-key"},
                                                     {"api", "openai-responses"},
                                                     {"models", list}}}}}};
        std::ofstream(config() / "models.json") << to_json_text(models);
    }

    std::unique_ptr<TmuxSession> open_app(const std::vector<std::string>& args = {}) {
        TmuxOptions options;
        options.command = moxel_command(args);
        options.environment = environment();
        const char* path = std::getenv("PATH");
        options.environment.push_back("PATH=" + bin().string() + ":" +
                                      (path ? path : "/usr/bin:/bin"));
        options.cwd = project();
        options.columns = 160;
        options.rows = 30;
        auto session = TmuxSession::start(options);
        if (!session) {
            ADD_FAILURE() << "tmux: " << session.error();
            return nullptr;
        }
        return std::make_unique<TmuxSession>(std::move(*session));
    }

    Json request_body(std::size_t index) const {
        return parse_json(server.requests().at(index).body).value_or(Json());
    }
};

void put(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

bool contains(const std::string& screen, std::string_view text) {
    return screen.find(text) != std::string::npos;
}

constexpr std::string_view picker_header =
    "All models of the catalog; a provider without a key needs /login.";

TEST(ModelsInTheApp, ThinkingLevelReachesTheNextRequest) {
    ModelLoginFixture f;
    f.server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto term = f.open_app({"--thinking", "low"});
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    term->send_keys({"BTab"});
    ASSERT_TRUE(term->wait_for_text("thinking: medium")) << term->capture();
    submit(*term, "hello");
    ASSERT_TRUE(f.server.wait_for_requests(1));
    const Json body = f.request_body(0);
    ASSERT_TRUE(body.contains("reasoning")) << body.dump();
    EXPECT_EQ(body["reasoning"]["effort"], "medium");
}

TEST(ModelsInTheApp, ThinkingPickerAndModelPickerChangeTheNextRequest) {
    ModelLoginFixture f;
    f.server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto term = f.open_app({"--thinking", "low"});
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    submit(*term, "/model");
    ASSERT_TRUE(term->wait_for_text(picker_header)) << term->capture();
    term->type("fake/fake-o");
    ASSERT_TRUE(term->wait_for_text("\u2192 fake/fake-other")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-other")) << term->capture();
    submit(*term, "/model fake/fake-model");
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-model")) << term->capture();
    submit(*term, "/thinking");
    ASSERT_TRUE(term->wait_for_text("Thinking level")) << term->capture();
    term->type("hig");
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("thinking: high")) << term->capture();
    submit(*term, "hello");
    ASSERT_TRUE(f.server.wait_for_requests(1));
    const Json body = f.request_body(0);
    EXPECT_EQ(body["model"], "fake-model");
    ASSERT_TRUE(body.contains("reasoning")) << body.dump();
    EXPECT_EQ(body["reasoning"]["effort"], "high");
}

// The picker lists the whole catalog, says so, and opens on the model in use: Enter keeps it.
TEST(ModelsInTheApp, ModelPickerOpensOnTheCurrentModel) {
    ModelLoginFixture f;
    f.server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto term = f.open_app({"--model", "fake-other"});
    ASSERT_TRUE(term->wait_for_text("fake-other")) << term->capture();
    term->send_keys({"C-l"});
    ASSERT_TRUE(term->wait_for_text(picker_header)) << term->capture();
    ASSERT_TRUE(term->wait_for_text("\u2192 fake/fake-other")) << term->capture();
    EXPECT_FALSE(contains(term->capture(), "configured providers")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-other")) << term->capture();
    submit(*term, "hello");
    ASSERT_TRUE(f.server.wait_for_requests(1));
    EXPECT_EQ(f.request_body(0)["model"], "fake-other");
}

// "/model PATTERN" looks among the models of the provider in use first, then as --model would.
TEST(ModelsInTheApp, ModelPatternLooksInTheCurrentProviderFirst) {
    ModelLoginFixture f;
    f.write_models({"fake-haiku"});
    f.server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto term = f.open_app();
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    // The catalog's Anthropic models hold "haiku" too: the provider in use wins.
    submit(*term, "/model haiku");
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-haiku")) << term->capture();
    submit(*term, "/model fake-other");
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-other")) << term->capture();
    submit(*term, "/model fake-haiku");
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-haiku")) << term->capture();
    submit(*term, "hello");
    ASSERT_TRUE(f.server.wait_for_requests(1));
    EXPECT_EQ(f.request_body(0)["model"], "fake-haiku");
    // A pattern with another provider's name still reaches that provider.
    submit(*term, "/model openai/gpt-4o");
    ASSERT_TRUE(term->wait_for_text("model: openai/gpt-4o")) << term->capture();
    EXPECT_FALSE(contains(term->capture(), "no model matching")) << term->capture();
}

TEST(ModelsInTheApp, CtrlPStepsThroughTheModelsScope) {
    ModelLoginFixture f;
    f.server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto term = f.open_app({"--models", "fake-other,fake-fast"});
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    term->send_keys({"C-p"});
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-other")) << term->capture();
    term->send_keys({"C-p"});
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-fast")) << term->capture();
    // The scope wraps around: never the model outside it.
    term->send_keys({"C-p"});
    ASSERT_TRUE(term->wait_for_text("model: fake/fake-other")) << term->capture();
    submit(*term, "which model");
    ASSERT_TRUE(f.server.wait_for_requests(1));
    EXPECT_EQ(f.request_body(0)["model"], "fake-other");
}

TEST(LoginInTheApp, PastedApiKeyIsStoredAndOnlyItsMaskIsShown) {
    ModelLoginFixture f;
    auto term = f.open_app();
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    submit(*term, "/login");
    ASSERT_TRUE(term->wait_for_text("Select authentication method:")) << term->capture();
    term->send_keys({"Down", "Enter"});
    ASSERT_TRUE(term->wait_for_text("Select provider to configure:")) << term->capture();
    term->type("fake");
    ASSERT_TRUE(term->wait_for_text("\u2192 Fake")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Enter API key:")) << term->capture();
    term->paste("sk-secret-42\n");
    ASSERT_TRUE(term->wait_for_text(
        "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\n"))
        << term->capture();
    EXPECT_FALSE(contains(term->capture(), "sk-secret"));
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Saved API key for Fake.")) << term->capture();
    EXPECT_FALSE(contains(term->capture_with_history(), "sk-secret"));

    const auto auth = parse_json(read_file(f.config() / "auth.json").value_or(""));
    ASSERT_TRUE(auth) << auth.error();
    EXPECT_EQ((*auth)["fake"]["key"], "sk-secret-42");
    struct stat info {};
    ASSERT_EQ(::stat((f.config() / "auth.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The editor is empty: Enter sends nothing, so no request can carry the key.
    term->send_keys({"Enter"});
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);
    EXPECT_TRUE(f.server.requests().empty());
    for (const auto& file : f.session_files())
        EXPECT_EQ(read_file(file).value_or("").find("sk-secret"), std::string::npos);
}

// Whether the Anthropic login can listen on its callback port: the provider's fixed one, which
// lies in the range the system hands out to connections, so that another test's connection may
// hold it, and a minute longer once closed (in TIME_WAIT, which a listener may not share with a
// socket that did not allow it). Looked at until it is free or the time is up.
bool anthropic_callback_port_frees_up(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!CallbackListener::bind(kAnthropicCallbackPort)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A cancelled login's late "Login cancelled" leaves the provider list open, and a login started
// right after it is the one that escape cancels.
TEST(LoginInTheApp, CancelledLoginsLateEventsAreIgnored) {
    if (!anthropic_callback_port_frees_up(std::chrono::seconds(65)))
        GTEST_SKIP() << "a connection of another program holds port " << kAnthropicCallbackPort;
    ModelLoginFixture f;
    auto term = f.open_app();
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    submit(*term, "/login");
    ASSERT_TRUE(term->wait_for_text("Select authentication method:")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("\u2192 Anthropic (Claude Pro/Max)")) << term->capture();
    for (int round = 0; round < 2; ++round) {
        term->send_keys({"Enter"});
        ASSERT_TRUE(term->wait_for_text("Login to Anthropic (Claude Pro/Max)")) << term->capture();
        bool port_taken = false;
        ASSERT_TRUE(term->wait_for([&](const std::string& screen) {
            port_taken = contains(screen, "Address already in use");
            return port_taken || contains(screen, "Ctrl+click to open");
        })) << term->capture();
        // Taken again between the look above and the login: not this test's to check.
        if (port_taken && round == 0)
            GTEST_SKIP() << "a connection of another program took port " << kAnthropicCallbackPort;
        term->send_keys({"Escape"});
        ASSERT_TRUE(term->wait_for_text("Select provider to configure:")) << term->capture();
    }
    // Let the late events arrive: a key round trip through the app after them.
    term->type("x");
    ASSERT_TRUE(term->wait_for_text("> x")) << term->capture();
    const std::string screen = term->capture();
    EXPECT_TRUE(contains(screen, "Select provider to configure:")) << screen;
    EXPECT_FALSE(contains(screen, "Failed to login")) << screen;
    EXPECT_FALSE(contains(screen, "Login to ")) << screen;

    // The Codex login asks for its method first; escape from there goes back to the list.
    term->send_keys({"BSpace", "Down", "Enter"});
    ASSERT_TRUE(term->wait_for_text("Select OpenAI Codex login method:")) << term->capture();
    EXPECT_TRUE(contains(term->capture(), "\u2192 Browser login (default)"));
    term->send_keys({"Escape"});
    ASSERT_TRUE(term->wait_for_text("Select provider to configure:")) << term->capture();
}

TEST(ScopedModelsInTheApp, SavesTheChosenModelsInOrderAndKeepsOtherSettings) {
    ModelLoginFixture f;
    put(f.config() / "settings.json", "{\n  \"theme\": \"dark\",\n  \"other\": 1\n}");
    auto term = f.open_app();
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    submit(*term, "/scoped-models");
    ASSERT_TRUE(term->wait_for_text("Model Configuration")) << term->capture();
    term->type("fake-");
    ASSERT_TRUE(term->wait_for_text("\u2192 fake-fast")) << term->capture();
    // The rows are sorted by id; an enabled row moves to the top, the selection stays put.
    term->send_keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(term->wait_for_text("fake-other [fake] \u2713")) << term->capture();
    term->send_keys({"Up", "Enter"});
    ASSERT_TRUE(term->wait_for_text("fake-fast [fake] \u2713")) << term->capture();
    ASSERT_TRUE(term->wait_for_text("(unsaved)")) << term->capture();
    term->send_keys({"C-s"});
    ASSERT_TRUE(term->wait_for_text("Model selection saved to settings")) << term->capture();
    const auto saved = parse_json(read_file(f.config() / "settings.json").value_or(""));
    ASSERT_TRUE(saved);
    EXPECT_EQ(to_json_text(*saved),
              R"({"theme":"dark","other":1,"enabledModels":["fake/fake-other","fake/fake-fast"]})");
}

TEST(ScopedModelsInTheApp, MalformedSettingsAreLeftAloneAndTheErrorShown) {
    ModelLoginFixture f;
    const std::string broken = "{\"theme\": \"dark\",";
    put(f.config() / "settings.json", broken);
    auto term = f.open_app();
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    submit(*term, "/scoped-models");
    ASSERT_TRUE(term->wait_for_text("Model Configuration")) << term->capture();
    term->send_keys({"Enter", "C-s"});
    ASSERT_TRUE(term->wait_for_text("failed to save models: ")) << term->capture();
    EXPECT_FALSE(contains(term->capture(), "failed to save models: failed to save models"));
    EXPECT_EQ(read_file(f.config() / "settings.json").value_or(""), broken);
}

TEST(LogoutInTheApp, PickerRemovesTheStoredKey) {
    ModelLoginFixture f;
    put(f.config() / "auth.json",
        R"({"fake": {"type": "api_key", "key": "k1"}, "zeta": {"type": "api_key", "key": "k2"}})");
    auto term = f.open_app();
    ASSERT_TRUE(term->wait_for_text("fake-model")) << term->capture();
    submit(*term, "/logout");
    ASSERT_TRUE(term->wait_for_text("Select provider to logout:")) << term->capture();
    ASSERT_TRUE(term->wait_for_text("\u2192 Fake")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Removed stored API key for Fake.")) << term->capture();
    const auto auth = parse_json(read_file(f.config() / "auth.json").value_or(""));
    ASSERT_TRUE(auth);
    EXPECT_FALSE(auth->contains("fake"));
    EXPECT_TRUE(auth->contains("zeta"));
}

}  // namespace
}  // namespace moxel::testing
