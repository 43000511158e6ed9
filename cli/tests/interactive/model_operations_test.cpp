// The model lists, the scope manager's rules, the login menu's data and the login events, in
// process.
#include "cli/src/modes/interactive/model_operations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ai/src/model_catalog.h"
#include "cli/src/modes/interactive/login_dialog.h"
#include "cli/src/modes/interactive/login_event_apply.h"
#include "cli/src/modes/interactive/login_menu.h"
#include "cli/src/modes/interactive/scoped_models_overlay.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using Keys = std::vector<std::string>;

// The folder starts without a cache file, so the first call gives the unfiltered list that the
// later ones are measured against.
TEST(AvailableModels, CopilotCacheHidesTheAccountsOtherCopilotModels) {
    testing::TempDir folder;
    const auto all = available_models(folder.path());
    std::vector<std::string> copilot;
    for (const auto& model : all)
        if (model.provider == "github-copilot") copilot.push_back(model.id);
    // One model is to stay and at least one must disappear, otherwise the filter would have
    // nothing to show.
    ASSERT_GE(copilot.size(), 2u) << "the catalog should hold several Copilot models";
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Model& a, const Model& b) {
        return std::tie(a.provider, a.id) < std::tie(b.provider, b.id);
    }));

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next call reads it.
    std::ofstream(folder.path() / "copilot_models.json")
        << "{\"models\": [\"" << copilot[1] << "\"]}";
    std::vector<std::string> shown;
    for (const auto& model : available_models(folder.path()))
        if (model.provider == "github-copilot") shown.push_back(model.id);
    EXPECT_EQ(shown, Keys{copilot[1]});
    // Only Copilot models may go: with 10 models, 3 of them from Copilot, 10 - 3 + 1 = 8 must
    // remain. The new result also shows that the cache file is read again on each call.
    EXPECT_EQ(available_models(folder.path()).size(), all.size() - copilot.size() + 1);

    // A cache that is not {"models": [...]} filters nothing.
    std::ofstream(folder.path() / "copilot_models.json") << "[1, 2]";
    EXPECT_EQ(available_models(folder.path()).size(), all.size());
}

TEST(ScopedModels, RetainKnownModelsSortsAndDropsUnknownKeys) {
    // The repeated "b/x" is kept once, and "c/z" goes because the second list does not know it.
    EXPECT_EQ(retain_known_models({"b/x", "a/y", "b/x", "c/z"}, {"a/y", "b/x"}),
              (Keys{"a/y", "b/x"}));
    // When no known key is left the result is absent, not an empty list. The difference matters:
    // absent stands for all models enabled, an empty list for none.
    EXPECT_EQ(retain_known_models({"c/z"}, {"a/y"}), std::nullopt);
}

TEST(ScopedModels, EnableAndDisableSets) {
    const Keys all{"p/a", "p/b", "q/c"};
    // enable: absent stays absent; appended in the chosen order; a full list becomes absent.
    EXPECT_EQ(enable_models(std::nullopt, all, Keys{"p/a"}), std::nullopt);
    // The new key goes to the end although "p/b" comes before "q/c" in the model order, so the
    // user's order is kept.
    EXPECT_EQ(enable_models(Keys{"q/c"}, all, Keys{"p/b"}), (Keys{"q/c", "p/b"}));
    // With no chosen set every model is enabled, and that full list is again stored as absent.
    EXPECT_EQ(enable_models(Keys{"q/c"}, all, std::nullopt), std::nullopt);
    // disable: no chosen set clears; absent with a set keeps the others in model order.
    EXPECT_EQ(disable_models(Keys{"q/c"}, all, std::nullopt), Keys{});
    EXPECT_EQ(disable_models(std::nullopt, all, std::nullopt), Keys{});
    // Absent counts as all three enabled, so taking out "p/b" has to write down the other two
    // explicitly.
    EXPECT_EQ(disable_models(std::nullopt, all, Keys{"p/b"}), (Keys{"p/a", "q/c"}));
    // An existing list keeps its own order and only loses the chosen keys.
    EXPECT_EQ(disable_models(Keys{"q/c", "p/a"}, all, Keys{"p/a"}), Keys{"q/c"});
}

TEST(ScopedModels, RowsPutTheEnabledFirstAndFilterOnIdAndProvider) {
    ScopedModelsState state;
    // The first two values of each model are its key and its id. The enabled list holds keys,
    // while the row checks below mostly compare ids.
    state.models = {{"p/a", "a", "p", "A"}, {"p/gpt-b", "gpt-b", "p", "B"}, {"q/c", "c", "q", "C"}};
    // "gone/x" belongs to no model and must give no row. The other two come first in this list's
    // order, then the disabled model, hence c, a, gpt-b.
    state.enabled = Keys{"q/c", "gone/x", "p/a"};
    std::vector<std::string> ids;
    for (const auto* row : scoped_model_rows(state)) ids.push_back(row->id);
    EXPECT_EQ(ids, (Keys{"c", "a", "gpt-b"}));
    // Blanks around the query and its case are ignored, so this finds "gpt-b".
    state.query = " GPT ";
    ids.clear();
    for (const auto* row : scoped_model_rows(state)) ids.push_back(row->id);
    EXPECT_EQ(ids, Keys{"gpt-b"});
    state.query = "q";  // the provider counts too
    ASSERT_EQ(scoped_model_rows(state).size(), 1u);
    EXPECT_EQ(scoped_model_rows(state)[0]->key, "q/c");
}

TEST(LoginMenu, DisplayNames) {
    // This provider has a fixed name. The names below are built from the id: split at "-" and "_",
    // each piece given a capital, joined with spaces.
    EXPECT_EQ(provider_display_name("anthropic"), "Anthropic (Claude Pro/Max)");
    EXPECT_EQ(provider_display_name("openai-codex"), "Openai Codex");
    EXPECT_EQ(provider_display_name("github-copilot"), "Github Copilot");
    EXPECT_EQ(provider_display_name("my_provider-x"), "My Provider X");
    // Empty pieces are dropped, so leading, doubled and trailing separators leave no extra spaces.
    EXPECT_EQ(provider_display_name("-a__b-"), "A B");
}

TEST(LoginMenu, ProviderListsAndTheirFilter) {
    testing::TempDir folder;
    // The flag chooses between subscription logins (false) and API key logins (true).
    const auto subscriptions = login_provider_list(folder.path(), false);
    ASSERT_EQ(subscriptions.size(), 3u);
    EXPECT_EQ(subscriptions[0].name, "Anthropic (Claude Pro/Max)");
    // The subscription list has its own names: the same provider is "Openai Codex" in
    // provider_display_name().
    EXPECT_EQ(subscriptions[1].name, "ChatGPT Plus/Pro (Codex Subscription)");
    EXPECT_EQ(subscriptions[2].name, "GitHub Copilot");
    const auto keys = login_provider_list(folder.path(), true);
    for (const auto& row : keys) {
        EXPECT_NE(row.id, "openai-codex");
        EXPECT_NE(row.id, "github-copilot");
        EXPECT_TRUE(row.api_key);
    }
    // "oauth" occurs in none of the three names yet matches all three, and "api_key" matches none,
    // so the filter also looks at the kind of login.
    LoginDialog::ChooseProvider step{subscriptions, "oauth", 0, false};
    EXPECT_EQ(login_provider_rows(step).size(), 3u);
    step.query = "api_key";
    EXPECT_TRUE(login_provider_rows(step).empty());
    step.query = "COPILOT";
    ASSERT_EQ(login_provider_rows(step).size(), 1u);
    EXPECT_EQ(login_provider_rows(step)[0]->id, "github-copilot");
}

TEST(LoginMenu, GoBackStepsOneLevel) {
    LoginDialog dialog{LoginDialog::ChooseProvider{}};
    EXPECT_TRUE(go_back(dialog, std::nullopt, false));
    EXPECT_TRUE(std::holds_alternative<LoginDialog::ChooseMethod>(dialog.step));
    // Choosing the method is the first level. False tells the caller that there is nothing further
    // back inside the dialog.
    EXPECT_FALSE(go_back(dialog, std::nullopt, false));
    dialog.step = LoginDialog::ApiKeyEntry{"x", "X", "k"};
    // Going back from the key entry needs a provider list to show, so without one the call returns
    // false. The list passed in the next call becomes the new step's list.
    EXPECT_FALSE(go_back(dialog, std::nullopt, true));
    EXPECT_TRUE(go_back(dialog, std::vector<LoginProviderRow>{{"x", "X", "", true}}, true));
    const auto& list = std::get<LoginDialog::ChooseProvider>(dialog.step);
    EXPECT_TRUE(list.api_key_mode);
    EXPECT_EQ(list.providers.size(), 1u);
}

// Events of a login that is not the current one change nothing; the current login's progress
// reaches only its own in-progress step, and its failure closes only that step.
TEST(LoginEvents, OnlyTheCurrentLoginsEventsCount) {
    InteractiveApp app;
    OverlaySlot overlay = std::make_unique<LoginDialog>(LoginDialog{LoginDialog::ChooseProvider{}});
    // No login is current yet, so any generation is foreign here. The failure must neither close
    // the dialog nor write to the transcript.
    apply_login_event(app, overlay, {7, LoginFailure{"boom"}});
    apply_login_event(app, overlay, {7, LoginProgress{"late"}});
    ASSERT_TRUE(overlay.has_value());
    EXPECT_TRUE(app.transcript.entries().empty());

    auto dialog = std::make_unique<LoginDialog>(login_in_progress("anthropic", "Anthropic"));
    // Stays valid after the move below, because moving a unique_ptr hands over ownership and
    // leaves the object where it is.
    LoginDialog& shown = *dialog;
    overlay = std::move(dialog);
    // A step of no login: nothing reaches it, even with generation 0.
    apply_login_event(app, overlay, {0, LoginProgress{"stale"}});
    EXPECT_EQ(std::get<LoginDialog::InProgress>(shown.step).status, "Starting login\u2026");

    // Login 2 is current; the dialog shows login 1 (cancelled since).
    auto [task_events, task_receiver] = make_channel<LoginEvent>();
    // The task is given generation 2 and the receiving end of the channel. The sending end stays
    // in this test, which plays the part of the login's thread.
    app.logins.current = std::make_unique<LoginTask>(2, LoginSession(), std::move(task_receiver),
                                                     app.logins.sender, nullptr);
    std::get<LoginDialog::InProgress>(shown.step).login_generation = 1;
    apply_login_event(app, overlay, {2, LoginProgress{"for login 2"}});
    // The event matches the current login, but the dialog still shows login 1, so its status must
    // not change.
    EXPECT_EQ(std::get<LoginDialog::InProgress>(shown.step).status, "Starting login\u2026");
    apply_login_event(app, overlay, {1, LoginFailure{"Login cancelled"}});
    EXPECT_TRUE(overlay.has_value());
    // The late failure of login 1 may neither close the dialog nor end login 2.
    ASSERT_TRUE(app.logins.current);

    // From here the event, the current login and the dialog agree on the generation, so events
    // take effect.
    std::get<LoginDialog::InProgress>(shown.step).login_generation = 2;
    apply_login_event(app, overlay, {2, LoginAuthorizationUrl{"https://example.test/a"}});
    apply_login_event(app, overlay, {2, LoginProgress{"Waiting"}});
    EXPECT_EQ(std::get<LoginDialog::InProgress>(shown.step).status, "Waiting");
    EXPECT_EQ(std::get<LoginDialog::InProgress>(shown.step).auth_url, "https://example.test/a");
    task_events.close();  // the login's thread has ended
    apply_login_event(app, overlay, {2, LoginFailure{"denied"}});
    EXPECT_FALSE(overlay.has_value());
    EXPECT_FALSE(app.logins.current);
    // Exactly one entry also proves that the two earlier failures left no message.
    ASSERT_EQ(app.transcript.entries().size(), 1u);
    EXPECT_EQ(app.transcript.entries()[0].text, "Failed to login to Anthropic: denied");
}

TEST(ModelSelector, MarksTheCurrentModel) {
    InteractiveApp app;
    const auto models = ModelCatalog::get().all_models();
    ASSERT_FALSE(models.empty());
    app.model = models.front();
    const SelectorState selector = open_model_selector(app);
    EXPECT_EQ(selector.title, "Select model");
    std::size_t current = 0;
    for (const auto& item : selector.items) {
        if (!item.current) continue;
        // Marks are counted, not just looked for, so a list without a mark fails as well as one
        // with several.
        ++current;
        EXPECT_EQ(item.value, model_key(app.model));
        EXPECT_EQ(item.detail, app.model.provider);
    }
    EXPECT_EQ(current, 1u);
}

}  // namespace
}  // namespace moxel
